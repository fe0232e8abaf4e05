# find_package(Tarvane CONFIG): the imported targets of an installed Tarvane.
#   Tarvane::Hardware     libQORV_TarvaneTools.so, the hardware build
#   Tarvane::Simulation   libQORV_TarvaneTools_Sim.so, with its simulator plug-ins beside it
#   Tarvane::Replay       libQORV_TarvaneTools_Replay.so
#   Tarvane::Headers      the public headers alone, for a program that loads a build itself
# Each build's target carries the headers.
include("${CMAKE_CURRENT_LIST_DIR}/TarvaneTargets.cmake")
