/* A robot program against simulated motor controllers: loads the simulation build
   with dlopen, creates a Drakmor (3), a Quellis (4) and an Auklin2 (5) inertial
   measurement unit, keeps the robot enabled,
   runs a small physics loop for each rotor every millisecond, drives both open
   loop (duty cycle 0.25 for 2 s, 6 V for 3 s, then neutral) and prints six
   status signals of each device every 100 ms, fifty times from 0.3 s on, so
   that the rise under duty and under voltage and the fall after neutral show.
   The Auklin2 stays out of the motor physics and the control requests; its yaw
   and undervoltage fault are printed beside the motors' lines.
   It works in the directory sim_robot_work/, where the devices keep their
   simulated flash files. */
#include <dlfcn.h>
#include <errno.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tarvane/signals.h"

typedef int (*SimCreateFn)(int32_t, int32_t);
typedef int (*SimDestroyAllFn)(void);
typedef int (*SimSetFn)(int32_t, int32_t, const char*, double);
typedef int (*SimGetFn)(int32_t, int32_t, const char*, double*);
typedef void (*SetTransmitFn)(bool);
typedef void (*FeedFn)(int);
typedef int (*DutyCycleFn)(const char*, int, double, double, bool, bool, bool, bool, bool, bool);
typedef int (*NeutralFn)(const char*, int, double, bool);
typedef int (*GetSignalFn)(int, const SignalRequest*, SignalResult*, const char*, bool, double);
typedef int (*SecondsToStartFn)(double);

enum { kDevices = 2, kSignals = 6 };

static const struct {
  const char* name;
  int32_t type;
  int32_t id;
  uint32_t hash;
} kRobot[kDevices] = {{"Drakmor", 5, 3, 0x83}, {"Quellis", 8, 4, 0x10084}};

static const struct {
  const char* name;
  uint32_t spn;
} kPrinted[kSignals] = {{"RotorVelocity", 2041}, {"RotorPosition", 2042}, {"SupplyVoltage", 2037},
                        {"StatorCurrent", 2035}, {"SupplyCurrent", 2036}, {"TorqueCurrent", 2034}};

/* The inertial measurement unit and the signals printed for it. */
enum { kImuSignals = 2 };
static const struct {
  const char* name;
  int32_t type;
  int32_t id;
  uint32_t hash;
} kImu = {"Auklin2", 7, 5, 0xC545};
static const struct {
  const char* name;
  uint32_t spn;
} kImuPrinted[kImuSignals] = {{"Yaw", 973}, {"Fault_Undervoltage", 10010}};

/* Milliseconds of each phase, and how often things happen. */
enum {
  kDutyMs = 2000,
  kVoltageMs = 3000,
  kFirstPrintMs = 300,
  kPrintPeriodMs = 100,
  kPrints = 50,
  kRequestPeriodMs = 10,
  kFeedPeriodMs = 20,
};

static void* Symbol(void* lib, const char* name) {
  void* symbol = dlsym(lib, name);
  if (!symbol) fprintf(stderr, "missing export %s\n", name);
  return symbol;
}

static void NextMillisecond(struct timespec* deadline) {
  deadline->tv_nsec += 1000000;
  if (deadline->tv_nsec >= 1000000000) {
    deadline->tv_nsec -= 1000000000;
    ++deadline->tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) == EINTR) {
  }
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libQORV_TarvaneTools_Sim.so";
  if (mkdir("sim_robot_work", 0755) != 0 && errno != EEXIST) {
    perror("sim_robot_work");
    return 1;
  }
  if (chdir("sim_robot_work") != 0) {
    perror("sim_robot_work");
    return 1;
  }
  void* lib = dlopen(path, RTLD_NOW);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  SecondsToStartFn secondsToStart = (SecondsToStartFn)Symbol(lib, "c_Tarvane_Diagnostics_SetSecondsToStart");
  SimCreateFn create = (SimCreateFn)Symbol(lib, "c_qorv_tarvane6_platform_sim_create");
  SimDestroyAllFn destroyAll = (SimDestroyAllFn)Symbol(lib, "c_qorv_tarvane6_platform_sim_destroy_all");
  SimSetFn setPhysics = (SimSetFn)Symbol(lib, "c_qorv_tarvane6_platform_sim_set_physics_input");
  SimGetFn getPhysics = (SimGetFn)Symbol(lib, "c_qorv_tarvane6_platform_sim_get_physics_value");
  SetTransmitFn setTransmit = (SetTransmitFn)Symbol(lib, "c_qorv_tarvane6_unmanaged_set_transmit_enable");
  FeedFn feed = (FeedFn)Symbol(lib, "c_qorv_tarvane6_unmanaged_feed_enable");
  DutyCycleFn dutyCycle = (DutyCycleFn)Symbol(lib, "c_qorv_tarvane6_RequestControlDutyCycleOut");
  DutyCycleFn voltage = (DutyCycleFn)Symbol(lib, "c_qorv_tarvane6_RequestControlVoltageOut");
  NeutralFn neutral = (NeutralFn)Symbol(lib, "c_qorv_tarvane6_RequestControlNeutralOut");
  GetSignalFn getSignal = (GetSignalFn)Symbol(lib, "c_qorv_tarvane6_get_signal");
  if (!secondsToStart || !create || !destroyAll || !setPhysics || !getPhysics || !setTransmit || !feed ||
      !dutyCycle || !voltage || !neutral || !getSignal) {
    return 1;
  }
  secondsToStart(-1); /* no diagnostics server for this program */

  for (int d = 0; d < kDevices; ++d) {
    int status = create(kRobot[d].type, kRobot[d].id);
    if (status == 0) status = setPhysics(kRobot[d].type, kRobot[d].id, "SupplyVoltage", 12.0);
    if (status != 0) {
      fprintf(stderr, "%s %d: status %d\n", kRobot[d].name, kRobot[d].id, status);
      destroyAll();
      return 1;
    }
  }
  /* An Auklin2 without a supply reads 0 V and reports an undervoltage after
     301 passes: it gets the 12 V the motors get. */
  {
    int status = create(kImu.type, kImu.id);
    if (status == 0) status = setPhysics(kImu.type, kImu.id, "SupplyVoltage", 12.0);
    if (status != 0) {
      fprintf(stderr, "%s %d: status %d\n", kImu.name, kImu.id, status);
      destroyAll();
      return 1;
    }
  }
  setTransmit(true);

  /* The rotor of each device: velocity (rotations per second) and position (rotations). */
  double velocity[kDevices] = {0};
  double position[kDevices] = {0};
  const double dt = 0.001;
  const int totalMs = kFirstPrintMs + (kPrints - 1) * kPrintPeriodMs;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int failures = 0;
  for (int ms = 0; ms <= totalMs; ++ms) {
    if (ms % kFeedPeriodMs == 0) feed(100);

    for (int d = 0; d < kDevices; ++d) {
      double motorVoltage = 0.0;
      getPhysics(kRobot[d].type, kRobot[d].id, "MotorVoltage", &motorVoltage);
      velocity[d] += (10.0 * motorVoltage - velocity[d]) * dt / 0.1;
      position[d] += velocity[d] * dt;
      setPhysics(kRobot[d].type, kRobot[d].id, "RotorVelocity", velocity[d]);
      setPhysics(kRobot[d].type, kRobot[d].id, "RawRotorPosition", position[d]);
    }

    if (ms % kRequestPeriodMs == 0) {
      for (int d = 0; d < kDevices; ++d) {
        const int hash = (int)kRobot[d].hash;
        int status = 0;
        if (ms < kDutyMs) {
          status = dutyCycle("", hash, 100, 0.25, false, false, false, false, false, false);
        } else if (ms < kDutyMs + kVoltageMs) {
          status = voltage("", hash, 100, 6.0, false, false, false, false, false, false);
        } else if (ms == kDutyMs + kVoltageMs) {
          status = neutral("", hash, 0, false);
        }
        if (status < 0) ++failures;
      }
    }

    if (ms >= kFirstPrintMs && (ms - kFirstPrintMs) % kPrintPeriodMs == 0) {
      for (int d = 0; d < kDevices; ++d) {
        SignalRequest requests[kSignals];
        SignalResult results[kSignals];
        memset(results, 0, sizeof results);
        for (int s = 0; s < kSignals; ++s) {
          requests[s].deviceHash = kRobot[d].hash;
          requests[s].spn = kPrinted[s].spn;
        }
        const int status = getSignal(kSignals, requests, results, "", false, 0.0);
        printf("%5.1f s %s %d:", ms / 1000.0, kRobot[d].name, kRobot[d].id);
        for (int s = 0; s < kSignals; ++s) {
          printf(" %s %.3f %s", kPrinted[s].name, results[s].value, results[s].units ? results[s].units : "");
          if (s + 1 < kSignals) putchar(',');
        }
        printf(" (status %d)\n", status);
      }
      {
        SignalRequest requests[kImuSignals];
        SignalResult results[kImuSignals];
        memset(results, 0, sizeof results);
        for (int s = 0; s < kImuSignals; ++s) {
          requests[s].deviceHash = kImu.hash;
          requests[s].spn = kImuPrinted[s].spn;
        }
        const int status = getSignal(kImuSignals, requests, results, "", false, 0.0);
        printf("%5.1f s %s %d:", ms / 1000.0, kImu.name, kImu.id);
        for (int s = 0; s < kImuSignals; ++s) {
          printf(" %s %.3f %s", kImuPrinted[s].name, results[s].value, results[s].units ? results[s].units : "");
          if (s + 1 < kImuSignals) putchar(',');
        }
        printf(" (status %d)\n", status);
      }
      fflush(stdout);
    }
    NextMillisecond(&deadline);
  }

  destroyAll();
  if (failures != 0) fprintf(stderr, "%d control requests failed\n", failures);
  return failures == 0 ? 0 : 1;
}
