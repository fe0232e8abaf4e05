// The load-time initialisers of the library, as one ordered list run from a
// single ELF constructor, and the handlers that stop the library at unload.
// The product libraries (and the tests' library) link tarvane_common whole, so
// they contain this file (the one place, with JNI_OnLoad, that knows every
// subsystem); a test program that links tarvane_common as a plain
// archive never refers to it and starts nothing at load.
#include "core/startup.hpp"

#include "configs/config_exchange.hpp"
#include "configs/spn_update_period_mgr.hpp"
#include "configs/update_frequencies.hpp"
#include "control/control_state.hpp"
#include "control/orchestra/orchestra_runner.hpp"
#include "core/can_dispatcher.hpp"
#include "core/export_guard.hpp"
#include "core/network_state_manager.hpp"
#include "core/os/library_exit.hpp"
#include "core/transport_factory.hpp"
#include "diagnostics/configdocs/config_schema_documents.hpp"
#include "diagnostics/diagnostics_server.hpp"
#include "diagnostics/selftest/selftest_pages.hpp"
#include "logger/vesk_code_tables.hpp"
#include "tarvane/diagnostics.h"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::runtime {
namespace {

void Note(const char* step) { NoteUnloadStep(step); }

// Handlers registered here run when this library is unloaded: on dlclose()
// and on exit().
void AtUnload(void (*handler)()) { os::AtLibraryExit(handler); }

// Global objects. The build's transport objects (driver and engine, without
// their threads), the active-control map and the config tables that library
// threads read (config answers, accepted values, exchange locks, asked frame
// periods) are built here, before anything
// that starts a thread, so that they are destroyed only after every thread of
// the library has stopped.
void BuildGlobalObjects() {
  platform::Transport& transport = platform::ActiveTransport();
  transport.Driver();
  transport.Engine();
  tarvane6::controls::CreateActiveControlMap();
  transport.Configs();
  tarvane6::configs::BuildConfigExchangeState();
  tarvane6::configs::BuildFramePeriodStore();
}

void RunEarlierTestInitialiser() {
  if (testing::EarlierLoadInitialiser) testing::EarlierLoadInitialiser();
}

void RunLaterTestInitialiser() {
  if (testing::LaterLoadInitialiser) testing::LaterLoadInitialiser();
}

// What the library does on process detach.
void ProcessDetachHandler() {
  platform::OnProcessDetach();
  Note("detach");
}

// Registered last, so it runs before every other unload step.
void RegisterProcessDetach() { AtUnload(&ProcessDetachHandler); }

using Initialiser = void (*)();

// Builds a config description document (the accessor's first call).
template <const nlohmann::json& (*Document)()>
void BuildConfigDocument() {
  Document();
}

// The load-time order. The config-description documents, the default update
// periods and the self-test page templates come before StartLibrary; the
// unit-name tables, the control-frame groups and the signal-log code tables
// after it. The documents and the page templates are read by the diagnostics
// server's connection threads (the config and self-test routes), so they are
// built before StartLibrary and, destroyed in reverse order of construction,
// released only after its exit handler has stopped those threads.
constexpr Initialiser kLoadInitialisers[] = {
    &BuildGlobalObjects,
    &BuildConfigDocument<&diagnostics::config2::GetDrakmorConfigDescription>,
    &BuildConfigDocument<&diagnostics::config2::GetEncorixConfigDescription>,
    &BuildConfigDocument<&diagnostics::config2::GetBmsConfigDescription>,
    &BuildConfigDocument<&diagnostics::config2::GetBuiltinDescriptionA>,
    &BuildConfigDocument<&diagnostics::config2::GetBuiltinDescriptionB>,
    &BuildConfigDocument<&diagnostics::config2::GetSkarnEvConfigSchema>,
    &RunEarlierTestInitialiser,
    &diagnostics::BuildSelfTestPages,
    &StartLibrary,
    &platform::can::BuildVeskCodeTables,
    &RunLaterTestInitialiser,
    &RegisterProcessDetach,
};

[[gnu::constructor]] void RunLoadInitialisers() {
  // A failing initialiser is reported; loading goes on with the next one.
  for (const Initialiser initialiser : kLoadInitialisers) GuardVoid("library load", initialiser);
}

}  // namespace

void StartLibrary() {
  EnableHighResolutionTiming();
  c_Tarvane_Diagnostics_Create();
  unmanaged::LoadTarvane();
  AtUnload(&LibraryExitHandler);
}

void LibraryExitHandler() noexcept {
  c_Tarvane_Diagnostics_Dispose();
  Note("diagnostics");
  StopBackgroundTasks();
  StopLoggerAndTransport();
}

void StopBackgroundTasks() {
  tarvane6::orchestra::OrchestraRunner::DisposeInstance();
  Note("orchestra");
  tarvane6::networking::SpnUpdatePeriodMgr::DisposeInstance();
  Note("update periods");
  platform::can::NetworkStateManager::DisposeInstance();
  Note("network");
}

void StopLoggerAndTransport() {
  platform::ActiveTransport().DisposeLogger();
  Note("logger");
  platform::can::ShutdownTransport();
  Note("transport");
}

}  // namespace qorv::tarvane::runtime
