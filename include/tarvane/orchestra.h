/* C face of the orchestra: music files played on Drakmor motor controllers.

   An orchestra is named by its 16-bit id; every export but Create takes it as an
   int of which only the low 16 bits count (65537 names orchestra 1). A robot
   program creates an orchestra, assigns devices (bus name and device hash) to
   the tracks of the music, loads a music file and plays, pauses or stops it.
   While it plays, the library sends every 10 ms the tone of each assigned
   Drakmor on its bus (devices of other models and devices on tracks the music
   does not have get none). Playing does not end by itself: after the last note
   the devices are told frequency 0 until Pause, Stop, LoadMusic or Close.

   Every export returns a status:
     - 0 on success;
     - -1002 for a null bus name, path or out pointer (checked first: nothing
       changes and the outputs are untouched);
     - -1904 for an id no open orchestra has (outputs untouched), from Create
       when 65534 orchestras were created in the process, and from Play, Pause
       and Stop while no music is loaded;
     - LoadMusic: -1900 the file cannot be opened, -1901 it is cut short or its
       counts do not fit it, -1902 its version is too new, -1905 too old, -1903
       its check does not match; after any of them the orchestra has no music. */
#ifndef TARVANE_ORCHESTRA_H
#define TARVANE_ORCHESTRA_H

#include <stdint.h>

#include "tarvane/export.h"

/* A new orchestra without music: its id (1, 2, ... in creation order; never
   reused) in *id, written only on success. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_Create(uint16_t* id);
/* Destroys the orchestra with its devices and music. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_Close(int id);
/* Assigns the device to the orchestra's next track: 0 for the first device
   added, then the track after the one the last device joined. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_AddDevice(int id, const char* bus, int deviceHash);
/* Assigns the device to the track (low 16 bits). */
TARVANE_C_API int c_qorv_tarvane6_orchestra_AddDeviceWithTrack(int id, const char* bus, int deviceHash, int track);
/* Removes every device; the next one added joins track 0. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_ClearDevices(int id);
/* Loads a music file, in any state: stopped at play time 0 on success. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_LoadMusic(int id, const char* path);
/* Plays from the current play time. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_Play(int id);
/* Keeps the play time while paused. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_Pause(int id);
/* Back to play time 0 and the first notes. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_Stop(int id);
/* The play time in seconds. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_GetCurrentTime(int id, double* seconds);
/* 1 while playing, else 0. */
TARVANE_C_API int c_qorv_tarvane6_orchestra_IsPlaying(int id, int* playing);

#endif
