/* A robot program against simulated motor controllers: loads the simulation build
   with dlopen, creates a Drakmor (3), a Quellis (4) and an Auklin2 (5) inertial
   measurement unit, keeps the robot enabled, moves the rotor of each motor
   controller by a small physics model every millisecond, drives both open loop
   (duty cycle 0.25 for 2 s, 6 V for 2 s, then neutral for 2 s) and prints six
   status signals of each device every 250 ms in columns under one header line,
   so that the rise under duty and under voltage, the steady state and the fall
   after neutral read at a glance. The devices keep their default neutral mode,
   coast: after neutral the bridge is off, the currents are 0 and the rotors
   slow down through their friction alone.
   The Auklin2 stays out of the motor physics and the control requests; its yaw
   and undervoltage fault are printed once at the end.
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
typedef int (*GetUnitFn)(int, char*, uint32_t);
typedef int (*SecondsToStartFn)(double);

enum { kDevices = 2, kSignals = 6 };

/* Each motor controller, and the velocity constant (rpm per volt) of its motor
   as the device computes its currents: the Drakmor's integrated motor turns
   483.3 rpm per volt, the Quellis with its default motor type 615.9 rpm per
   volt (the MotorKV it reports). With no load the rotor turns at this many rpm
   per volt of motor voltage: its free speed. The torque per ampere follows:
   60 / (2π × rpm per volt) Nm/A, 0.0198 for the Drakmor, 0.0155 for the Quellis. */
static const struct {
  const char* name;
  int32_t type;
  int32_t id;
  uint32_t hash;
  double rpmPerVolt;
} kRobot[kDevices] = {{"Drakmor", 5, 3, 0x83, 483.3333333333333}, {"Quellis", 8, 4, 0x10084, 615.9167}};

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
  kVoltageMs = 2000,
  kNeutralMs = 2000,
  kPrintPeriodMs = 250,
  kRequestPeriodMs = 10,
  kFeedPeriodMs = 20,
};

/* What each rotor drives: its inertia (kg m²), the drag of its load (Nm per
   rad/s) and the friction of its bearings (Nm). The same for both motors.
   The device's current follows its motor voltage pass by pass: on a busy
   machine, where this loop's passes come late, the rotor can overshoot its
   free speed for a moment, with a braking current, before it settles. */
static const double kInertia = 0.0015;
static const double kLoadDrag = 0.0001;
static const double kFriction = 0.005;
/* The longest step the rotor model takes: after a longer pause of this loop
   the current read is too old to be applied for the whole time. */
static const double kMaxStepSeconds = 0.02;
static const double kPi = 3.14159265358979323846;

/* The columns: time, device, the request being sent, the six signals, the read status. */
#define HEADER_FORMAT "%6s  %-9s  %-15s %13s %13s %13s %13s %13s %13s %6s\n"
#define ROW_FORMAT "%6.2f  %-9s  %-15s %13.3f %13.3f %13.3f %13.3f %13.3f %13.3f %6d\n"

static void* Symbol(void* lib, const char* name) {
  void* symbol = dlsym(lib, name);
  if (!symbol) fprintf(stderr, "missing export %s\n", name);
  return symbol;
}

static double Seconds(const struct timespec* t) { return (double)t->tv_sec + t->tv_nsec * 1e-9; }

static void NextMillisecond(struct timespec* deadline) {
  deadline->tv_nsec += 1000000;
  if (deadline->tv_nsec >= 1000000000) {
    deadline->tv_nsec -= 1000000000;
    ++deadline->tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) == EINTR) {
  }
}

/* One step of a rotor of `rpmPerVolt` under the torque-producing current
   `amperes` for dt seconds: velocity in rotations per second, position in rotations. */
static void MoveRotor(double rpmPerVolt, double amperes, double dt, double* velocity, double* position) {
  const double newtonMetresPerAmpere = 60.0 / (2.0 * kPi * rpmPerVolt);
  const double torque = newtonMetresPerAmpere * amperes - kLoadDrag * 2.0 * kPi * *velocity;
  double v = *velocity + torque / kInertia / (2.0 * kPi) * dt;
  /* The bearings' friction slows the rotor down to a stop, never past it. */
  const double slowing = kFriction / kInertia / (2.0 * kPi) * dt;
  if (v > slowing) {
    v -= slowing;
  } else if (v < -slowing) {
    v += slowing;
  } else {
    v = 0.0;
  }
  *velocity = v;
  *position += v * dt;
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
  GetUnitFn getUnit = (GetUnitFn)Symbol(lib, "c_qorv_tarvane6_get_signal_unit");
  if (!secondsToStart || !create || !destroyAll || !setPhysics || !getPhysics || !setTransmit || !feed ||
      !dutyCycle || !voltage || !neutral || !getSignal || !getUnit) {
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
  const char* request = "";
  const int totalMs = kDutyMs + kVoltageMs + kNeutralMs;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  double lastSeconds = Seconds(&deadline);
  int failures = 0;
  for (int ms = 0; ms <= totalMs; ++ms) {
    if (ms % kFeedPeriodMs == 0) feed(100);

    /* Each rotor moves by the time that really passed since the last pass,
       as the firmware steps by the time that really passed. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowSeconds = Seconds(&now);
    double dt = nowSeconds - lastSeconds;
    lastSeconds = nowSeconds;
    if (dt > kMaxStepSeconds) dt = kMaxStepSeconds;
    for (int d = 0; d < kDevices; ++d) {
      double amperes = 0.0;
      getPhysics(kRobot[d].type, kRobot[d].id, "TorqueCurrent", &amperes);
      MoveRotor(kRobot[d].rpmPerVolt, amperes, dt, &velocity[d], &position[d]);
      setPhysics(kRobot[d].type, kRobot[d].id, "RotorVelocity", velocity[d]);
      setPhysics(kRobot[d].type, kRobot[d].id, "RawRotorPosition", position[d]);
    }

    if (ms > 0 && ms % kPrintPeriodMs == 0) {
      if (ms == kPrintPeriodMs) {
        /* The units of the columns, then the header. */
        printf("units: time s");
        for (int s = 0; s < kSignals; ++s) {
          char units[64] = "";
          getUnit((int)kPrinted[s].spn, units, sizeof units);
          printf(", %s %s", kPrinted[s].name, units);
        }
        printf("\n" HEADER_FORMAT, "time", "device", "request", kPrinted[0].name, kPrinted[1].name,
               kPrinted[2].name, kPrinted[3].name, kPrinted[4].name, kPrinted[5].name, "status");
      }
      for (int d = 0; d < kDevices; ++d) {
        SignalRequest requests[kSignals];
        SignalResult results[kSignals];
        memset(results, 0, sizeof results);
        for (int s = 0; s < kSignals; ++s) {
          requests[s].deviceHash = kRobot[d].hash;
          requests[s].spn = kPrinted[s].spn;
        }
        const int status = getSignal(kSignals, requests, results, "", false, 0.0);
        char device[32];
        snprintf(device, sizeof device, "%s %d", kRobot[d].name, kRobot[d].id);
        printf(ROW_FORMAT, ms / 1000.0, device, request, results[0].value, results[1].value, results[2].value,
               results[3].value, results[4].value, results[5].value, status);
      }
      fflush(stdout);
    }

    if (ms % kRequestPeriodMs == 0) {
      for (int d = 0; d < kDevices; ++d) {
        const int hash = (int)kRobot[d].hash;
        int status = 0;
        if (ms < kDutyMs) {
          status = dutyCycle("", hash, 100, 0.25, false, false, false, false, false, false);
          request = "duty 0.25";
        } else if (ms < kDutyMs + kVoltageMs) {
          status = voltage("", hash, 100, 6.0, false, false, false, false, false, false);
          request = "voltage 6 V";
        } else if (ms == kDutyMs + kVoltageMs) {
          status = neutral("", hash, 0, false);
          request = "neutral (coast)";
        }
        if (status < 0) ++failures;
      }
    }
    NextMillisecond(&deadline);
  }

  /* The inertial measurement unit at the end. */
  {
    SignalRequest requests[kImuSignals];
    SignalResult results[kImuSignals];
    memset(results, 0, sizeof results);
    for (int s = 0; s < kImuSignals; ++s) {
      requests[s].deviceHash = kImu.hash;
      requests[s].spn = kImuPrinted[s].spn;
    }
    const int status = getSignal(kImuSignals, requests, results, "", false, 0.0);
    printf("%6.2f  %s %d:", totalMs / 1000.0, kImu.name, kImu.id);
    for (int s = 0; s < kImuSignals; ++s) {
      const char* units = results[s].units ? results[s].units : "";
      printf(" %s %.3f%s%s", kImuPrinted[s].name, results[s].value, units[0] ? " " : "", units);
      if (s + 1 < kImuSignals) putchar(',');
    }
    printf(" (status %d)\n", status);
    fflush(stdout);
  }

  destroyAll();
  if (failures != 0) fprintf(stderr, "%d control requests failed\n", failures);
  return failures == 0 ? 0 : 1;
}
