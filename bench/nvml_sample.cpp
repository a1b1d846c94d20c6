// CPU per live sample, in-process NVML against the nvidia-smi route. Takes live samples the way
// the window's live thread does (LiveSampler, processes refreshed every fifth sample) and prints
// the CPU time spent per sample by this process and the children it waited for:
//
//   rig-bench-nvml --seam nvml=PATH|off [--seam NAME=VALUE]... SAMPLES
//   -> route nvml samples 500 cpu_us_per_sample 41.2
//
// Run with PATH holding the fake nvidia-smi and FAKE_DIR set (bench/nvml_sample.mjs does).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/seams.hpp"
#include "lib/live.hpp"

namespace {

double cpu_us() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]) == "--seam"; i += 2) {
    if (!rig::host::apply_seam(argv[i + 1])) {
      std::fprintf(stderr, "rig-bench-nvml: bad seam %s\n", argv[i + 1]);
      return 2;
    }
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: rig-bench-nvml [--seam NAME=VALUE]... SAMPLES\n");
    return 2;
  }
  int samples = std::atoi(argv[i]);
  if (samples <= 0) return 2;
  rig::LiveSampler sampler;
  sampler.sample();  // the library's loading and first initialisation are not a sample's cost
  int failed = 0;
  double start = cpu_us();
  for (int n = 0; n < samples; ++n) failed += sampler.sample()["gpu"].is_null();
  double spent = cpu_us() - start;
  std::printf("route %s samples %d failed %d cpu_us_per_sample %.1f\n",
              rig::host::seams().nvml_library.empty() ? "nvidia-smi" : "nvml", samples, failed, spent / samples);
  return failed == 0 ? 0 : 1;
}
