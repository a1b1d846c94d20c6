#pragma once
// The few NVML types, constants and entry points this program uses, declared from NVIDIA's
// published API reference (LP64 Linux). The library is opened at run time, so nothing here is
// linked: each entry point is looked up by its exact (versioned) symbol name.
#include <dlfcn.h>

#include <cstdint>

namespace rig::nvml_api {

using Return = int;                       // nvmlReturn_t, an enum passed as int
using Device = struct DeviceOpaque*;      // nvmlDevice_t

inline constexpr Return kSuccess = 0;
inline constexpr Return kErrorUninitialized = 1;
inline constexpr Return kErrorInvalidArgument = 2;
inline constexpr Return kErrorNotSupported = 3;
inline constexpr Return kErrorNoPermission = 4;
inline constexpr Return kErrorNotFound = 6;
inline constexpr Return kErrorInsufficientSize = 7;
inline constexpr Return kErrorFunctionNotFound = 13;
inline constexpr Return kErrorGpuIsLost = 15;
inline constexpr Return kErrorArgumentVersionMismatch = 25;
inline constexpr Return kErrorDeprecated = 26;
inline constexpr Return kErrorUnknown = 999;

inline constexpr int kTemperatureGpu = 0;   // nvmlTemperatureSensors_t
inline constexpr int kClockGraphics = 0;    // nvmlClockType_t
inline constexpr int kClockMem = 2;
inline constexpr int kFeatureEnabled = 1;   // nvmlEnableState_t
inline constexpr int kPstate0 = 0;          // nvmlPstates_t
inline constexpr unsigned kFanPolicyManual = 1;  // nvmlFanControlPolicy_t; 0 is the automatic curve

inline constexpr unsigned kDeviceNameBufferSize = 96;
inline constexpr unsigned kDriverVersionBufferSize = 80;
// What a process's usedGpuMemory holds when the driver cannot tell (for example in MIG mode).
inline constexpr unsigned long long kValueNotAvailable = ~0ULL;

// Versioned structures carry sizeof | version << 24 in their first word.
template <class T>
constexpr unsigned struct_version(unsigned version) {
  return static_cast<unsigned>(sizeof(T)) | (version << 24);
}

struct Utilization {
  unsigned gpu;
  unsigned memory;
};

struct Memory {  // bytes
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

struct MemoryV2 {  // bytes; `used` excludes `reserved`
  unsigned version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
static_assert(sizeof(Memory) == 24);
static_assert(struct_version<MemoryV2>(2) == 0x02000028u);

struct TemperatureV1 {
  unsigned version;
  int sensor_type;
  int temperature;
};
static_assert(struct_version<TemperatureV1>(1) == 0x0100000Cu);

// Running-process records start with the pid and the used memory in every layout; only the
// stride differs (16 bytes plain, 24 bytes _v2/_v3, 32 bytes in the _v3 of the 535.43-535.86
// drivers).
struct ProcessInfoHead {
  unsigned pid;
  unsigned long long used_gpu_memory;
};
static_assert(sizeof(ProcessInfoHead) == 16);

// nvmlClockOffset_v1_t: in, the version, clock type and performance state; out, the offset
// and the range the driver accepts (MHz).
struct ClockOffsetV1 {
  unsigned version;
  int type;
  int pstate;
  int offset_mhz;
  int min_offset_mhz;
  int max_offset_mhz;
};
static_assert(struct_version<ClockOffsetV1>(1) == 0x01000018u);

extern "C" {
using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using ErrorStringFn = const char* (*)(Return);
using SystemGetDriverVersionFn = Return (*)(char*, unsigned);
using SystemGetProcessNameFn = Return (*)(unsigned pid, char*, unsigned);
using DeviceGetCountFn = Return (*)(unsigned*);
using DeviceGetHandleByIndexFn = Return (*)(unsigned, Device*);
using DeviceGetNameFn = Return (*)(Device, char*, unsigned);
using DeviceGetMemoryInfoFn = Return (*)(Device, Memory*);
using DeviceGetMemoryInfoV2Fn = Return (*)(Device, MemoryV2*);
using DeviceGetTemperatureFn = Return (*)(Device, int sensor, unsigned*);
using DeviceGetTemperatureVFn = Return (*)(Device, TemperatureV1*);
using DeviceGetUtilizationRatesFn = Return (*)(Device, Utilization*);
using DeviceGetUIntFn = Return (*)(Device, unsigned*);  // power usage, fan speed, PCIe link, limits
using DeviceGetClockFn = Return (*)(Device, int clock_type, unsigned*);
using DeviceGetLimitConstraintsFn = Return (*)(Device, unsigned* min_mw, unsigned* max_mw);
using DeviceGetModeFn = Return (*)(Device, int*);  // persistence mode
using DeviceGetProcessesFn = Return (*)(Device, unsigned* count, void* infos);
using DeviceGetFanUIntFn = Return (*)(Device, unsigned fan, unsigned*);  // fan policy, target speed
using DeviceSetFanSpeedFn = Return (*)(Device, unsigned fan, unsigned pct);
using DeviceSetDefaultFanSpeedFn = Return (*)(Device, unsigned fan);
using DeviceGetMinMaxFanSpeedFn = Return (*)(Device, unsigned* min_pct, unsigned* max_pct);
using DeviceClockOffsetsFn = Return (*)(Device, ClockOffsetV1*);
using DeviceGetVfOffsetFn = Return (*)(Device, int*);
using DeviceSetVfOffsetFn = Return (*)(Device, int);
using DeviceGetVfOffsetRangeFn = Return (*)(Device, int* min, int* max);
}

// Points `slot` at the library's entry point `symbol`, or at nothing when the library lacks it.
template <class Fn>
void resolve(void* handle, Fn& slot, const char* symbol) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, symbol));
}

}  // namespace rig::nvml_api
