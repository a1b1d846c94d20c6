/*
 * Tests system_info, which gathers facts about the OS, kernel, session, CPU, memory, GPU, firmware
 * and driver from files under the proc, sys and os-release seams and from external tools. The
 * facts parsers are checked on inline text. Record tests point the seams at a fixture or scratch
 * tree through SeamGuard and put fake tools on PATH through FakeTools, then compare the JSON or
 * single fields, including the fallback values used when files or tools are missing, fail or hang,
 * and the number formatting under a comma-decimal locale.
 */
#include <locale.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gaming/profile.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "rig_test.hpp"
#include "system/system_info.hpp"

namespace rig {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::TempDir;

const fs::path kDesktop = fs::path(RIG_FIXTURES_DIR) / "system/desktop";

// Points the system roots at a fixture tree for one test.
class SeamGuard {
 public:
  // Copies the whole Seams value and restores it on destruction, so seam changes made later in the
  // test, such as probe_timeout, are undone as well.
  explicit SeamGuard(const fs::path& root) : saved_(host::seams()) {
    host::seams().proc_root = (root / "proc").string();
    host::seams().sys_root = (root / "sys").string();
    host::seams().os_release = (root / "os-release").string();
  }
  ~SeamGuard() { host::seams() = saved_; }

 private:
  host::Seams saved_;
};

// The value after "CUDA Version:" in this header is what cuda_version returns.
const char* kBanner =
    "+-----------------------------------------------------------------------------------------+\n"
    "| NVIDIA-SMI 620.73.04              Driver Version: 620.73.04      CUDA Version: 13.0     |\n"
    "|-----------------------------------------+------------------------+----------------------+\n";

// The first PRETTY_NAME line that starts at column 0 wins. Its surrounding double quotes are
// stripped (both layers in the doubled case), single quotes and inner spaces are kept, and a CR is
// dropped.
TEST(SystemFacts, PrettyName) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"NAME=Arch\nPRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
      {"PRETTY_NAME=Fedora Linux 41 (Workstation Edition)\r\n", "Fedora Linux 41 (Workstation Edition)"},
      {"PRETTY_NAME='Debian 12'\n", "'Debian 12'"},
      {"PRETTY_NAME=\"\"\n", ""},
      {"PRETTY_NAME=\"\"Quoted twice\"\"\n", "Quoted twice"},
      {"PRETTY_NAME=\" spaced \"\n", " spaced "},
      {"PRETTY_NAME=first\nPRETTY_NAME=second\n", "first"},
      {" PRETTY_NAME=indented\npretty_name=lower\nNAME=x\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(facts::pretty_name(c.text), c.want) << c.text;
}

// The value runs from the first colon to the next one, so "Odd: Model" gives "Odd". Lines without
// a colon are skipped, and the key must be exactly "model name".
TEST(SystemFacts, CpuModel) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"processor\t: 0\nmodel name\t: Intel(R) Core(TM) i9-14900K\n", "Intel(R) Core(TM) i9-14900K"},
      {"model name\t: Odd: Model\n", "Odd"},
      {"model name without colon\nmodel name : Second\n", "Second"},
      {"model name\t:\n", ""},
      {"model\t\t: 97\nModel Name: x\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(facts::cpu_model(c.text), c.want) << c.text;
}

// The first MemTotal line with a valid number wins. A leading plus is accepted, but a bare "+", a
// minus sign and 2^64 are not, and the parser never reads a value from the following line.
TEST(SystemFacts, MemoryTotalAndRounding) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> kib;
  };
  const Case cases[] = {
      {"MemTotal:       31457280 kB\n", 31457280},
      {"MemTotal: +16 kB\n", 16},
      {"MemTotal: many kB\nMemTotal: 2048 kB\n", 2048},
      {"MemTotal: + kB\n", std::nullopt},
      {"MemTotal: 18446744073709551616 kB\n", std::nullopt},
      {"MemTotal: 18446744073709551615 kB\n", 18446744073709551615ull},
      {"MemTotal:\nMemFree: 10 kB\n", std::nullopt},
      {"MemTotal: -5 kB\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(facts::mem_total_kib(c.text), c.kib) << c.text;

  // The kB value is divided by 1048576 and shown with one decimal: 31457280 is exactly 30 ×
  // 1048576.
  EXPECT_EQ(facts::memory_text(31457280), "30.0 GB");
  EXPECT_EQ(facts::memory_text(16315843), "15.6 GB");  // 15.56 GiB
  EXPECT_EQ(facts::memory_text(0), "0.0 GB");
}

TEST(SystemFacts, ToolOutputReaders) {
  const char* lspci =
      "01:00.1 Audio device [0403]: NVIDIA Corporation AD104 High Definition Audio [10de:22bc]\n"
      "00:02.0 VGA compatible controller [0300]: Intel Corporation UHD Graphics [8086:a780]\n"
      "  02:00.0 3D controller [0302]: NVIDIA Corporation GA107M [10de:25a2] (rev a1)  \n"
      "03:00.0 VGA compatible controller [0300]: NVIDIA Corporation AD104 [10de:2783]\n";
  // The audio function is passed over, and the first NVIDIA display line, here a 3D controller, is
  // returned with its surrounding whitespace trimmed; a lower-case vendor name does not match.
  EXPECT_EQ(facts::nvidia_pci_line(lspci), "02:00.0 3D controller [0302]: NVIDIA Corporation GA107M [10de:25a2] (rev a1)");
  EXPECT_EQ(facts::nvidia_pci_line("01:00.0 VGA compatible controller: nvidia corp\n"), std::nullopt);

  // The state is matched without regard to case and is given back capitalised; output without a
  // SecureBoot state gives nullopt.
  EXPECT_EQ(facts::mokutil_state("SecureBoot ENABLED\nPlatform is in Setup Mode: disabled\n"), "Enabled");
  EXPECT_EQ(facts::mokutil_state("SecureBoot disabled\n"), "Disabled");
  EXPECT_EQ(facts::mokutil_state("EFI variables are not supported on this system\n"), std::nullopt);

  // The text is only trimmed and prefixed, never checked, so empty input gives "TPM ".
  EXPECT_EQ(facts::tpm_text("2\n"), "TPM 2.0");
  EXPECT_EQ(facts::tpm_text("1"), "TPM 1");
  EXPECT_EQ(facts::tpm_text(""), "TPM ");

  EXPECT_EQ(facts::cuda_version(kBanner), "13.0");
  // An empty first match is skipped, and the value stops before the space that precedes the column
  // bar.
  EXPECT_EQ(facts::cuda_version("CUDA Version:\nCUDA Version: 12.4 |\n"), "12.4");
  EXPECT_EQ(facts::cuda_version("Driver Version: 620.73.04\n"), std::nullopt);
}

// Every fact comes from the desktop fixture tree and the fake tools; the call lists below pin the
// exact arguments each tool receives.
TEST(SystemInfoRecord, DesktopMachine) {
  SeamGuard roots(kDesktop);
  FakeTools tools({"nvidia-smi", "uname", "lspci", "mokutil", "pacman"});
  tools.output("nvidia-smi", kBanner, "plain");
  tools.env().set("XDG_SESSION_TYPE", "wayland");
  tools.env().set("XDG_CURRENT_DESKTOP", "KDE");
  // Steam counts when a program of that name is on PATH.
  tools.script("steam", "exit 0");

  // The key order is fixed, and the 3 IOMMU groups come from the fixture's sys tree.
  EXPECT_EQ(to_json(system_info()).dump(),
            R"j({"os":"Arch Linux","kernel":"6.12.9-arch1-1","session":"wayland","desktop":"KDE",)j"
            R"j("cpu":"AMD Ryzen 7 7800X3D 8-Core Processor","ram":"30.0 GB",)j"
            R"j("gpuPci":"01:00.0 VGA compatible controller [0300]: NVIDIA Corporation AD104 [GeForce RTX 4070 SUPER] [10de:2783] (rev a1)",)j"
            R"j("iommuGroups":3,"secureBoot":"Disabled","tpm":"TPM 2.0","driver":"620.73.04","cuda":"13.0",)j"
            R"j("driverPackage":"nvidia-utils 620.73.04-1","geforceNow":false,"steam":true})j");
  EXPECT_EQ(tools.calls("uname"), (std::vector<std::vector<std::string>>{{"-r"}}));
  EXPECT_EQ(tools.calls("lspci"), (std::vector<std::vector<std::string>>{{"-nn"}}));
  EXPECT_EQ(tools.calls("mokutil"), (std::vector<std::vector<std::string>>{{"--sb-state"}}));
  EXPECT_EQ(tools.calls("pacman"), (std::vector<std::vector<std::string>>{{"-Q", "nvidia-utils"}}));
}

TEST(SystemInfoRecord, BareMachineGivesEveryFallback) {
  TempDir empty;
  SeamGuard roots(empty.path());
  test::ScopedEnv env;
  // With PATH set to an empty directory no tool can run. The unset session type reads as
  // "Unknown", but an empty desktop stays empty.
  env.set("PATH", empty.path().string());
  env.unset("XDG_SESSION_TYPE");
  env.set("XDG_CURRENT_DESKTOP", "");

  EXPECT_EQ(to_json(system_info()).dump(),
            R"j({"os":"Linux","kernel":"Unknown","session":"Unknown","desktop":"","cpu":"Unknown CPU",)j"
            R"j("ram":"0.0 GB","gpuPci":"Not detected","iommuGroups":0,"secureBoot":"Legacy BIOS",)j"
            R"j("tpm":"Not detected","driver":"Unknown","cuda":"Unknown","driverPackage":null,)j"
            R"j("geforceNow":false,"steam":false})j");
}

TEST(SystemInfoRecord, FailingToolsAndUnreadableFiles) {
  TempDir root;
  // A byte that is not valid UTF-8 makes the whole name fall back to "Linux".
  root.write("os-release", "PRETTY_NAME=\"Bad \xff byte\"\n");
  root.write("proc/cpuinfo", "model name\t: Fine CPU\n");
  SeamGuard roots(root.path());
  FakeTools tools({"nvidia-smi", "uname", "lspci", "pacman"});
  tools.exit_code("nvidia-smi", 9);
  tools.exit_code("uname", 1);
  tools.output("lspci", "01:00.1 Audio device [0403]: NVIDIA Corporation Audio [10de:22bc]\n");
  // The pacman failure is scoped to the query variant, and it leaves driverPackage null rather
  // than an error text.
  tools.error("pacman", "error: package 'nvidia-utils' was not found\n", "query");
  tools.exit_code("pacman", 1, "query");

  SystemInfo info = system_info();
  EXPECT_EQ(info.os, "Linux");  // not valid UTF-8
  EXPECT_EQ(info.cpu, "Fine CPU");
  EXPECT_EQ(info.kernel, "Unknown");
  EXPECT_EQ(info.gpu_pci, "Not detected");
  EXPECT_EQ(info.driver, "Unknown");
  EXPECT_EQ(info.cuda, "Unknown");
  EXPECT_EQ(info.driver_package, std::nullopt);
}

// Without the efi directory the answer is Legacy BIOS and mokutil never runs. With it, mokutil's
// verdict comes first; if mokutil is missing or says nothing, a five-byte SecureBoot-* entry in
// efivars decides, and otherwise the answer is Unknown.
TEST(SystemInfoRecord, SecureBootAndTpm) {
  struct Case {
    const char* name;
    bool efi;
    std::optional<std::string> mokutil;  // nullopt: not installed
    std::vector<std::pair<std::string, std::string>> efivars;
    const char* want;
  };
  // The length argument is needed because the embedded NUL bytes would end a plain C-string
  // literal early.
  const std::string on("\x07\0\0\0\x01", 5), off("\x07\0\0\0\0", 5);
  const Case cases[] = {
      {"no efi", false, "SecureBoot enabled\n", {}, "Legacy BIOS"},
      {"mokutil decides", true, "SecureBoot enabled\n", {{"SecureBoot-x", off}}, "Enabled"},
      {"efivars off", true, std::nullopt, {{"SecureBoot-x", off}}, "Disabled"},
      {"efivars on after silent mokutil", true, "EFI variables are not supported\n", {{"SecureBoot-x", on}}, "Enabled"},
      {"short and foreign entries skipped", true, std::nullopt,
       {{"SecureBoot-x", std::string("\x07\0\0\0", 4)}, {"SetupMode-x", on}}, "Unknown"},
      {"efi without efivars", true, std::nullopt, {}, "Unknown"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh root and fresh fake tools, so no efivars or mokutil setting carries
    // over.
    TempDir root;
    if (c.efi) fs::create_directories(root.path() / "sys/firmware/efi");
    for (const auto& [name, bytes] : c.efivars) root.write("sys/firmware/efi/efivars/" + name, bytes);
    SeamGuard roots(root.path());
    FakeTools tools({"uname"});
    if (c.mokutil) {
      tools.install("mokutil");
      tools.output("mokutil", *c.mokutil);
      tools.exit_code("mokutil", 1);  // its verdict counts whatever the exit status
    }
    EXPECT_EQ(system_info().secure_boot, c.want) << c.name;
    if (!c.efi) {
      EXPECT_TRUE(tools.calls("mokutil").empty()) << c.name;
    }
  }

  TempDir root;
  // A tpm0 directory without a version file is reported as present.
  fs::create_directories(root.path() / "sys/class/tpm/tpm0");
  SeamGuard roots(root.path());
  FakeTools tools({"uname"});
  EXPECT_EQ(system_info().tpm, "TPM present");
  root.write("sys/class/tpm/tpm0/tpm_version_major", "1\n");
  EXPECT_EQ(system_info().tpm, "TPM 1");
}

TEST(SystemInfoRecord, UnreadableAndOddTpmFilesGivePresent) {
  TempDir root;
  SeamGuard roots(root.path());
  FakeTools tools({"uname"});
  // A read error (here: the name is a directory) is not an empty file.
  fs::create_directories(root.path() / "sys/class/tpm/tpm0/tpm_version_major");
  EXPECT_EQ(system_info().tpm, "TPM present");
  // A FIFO is not read at all: opening it must not wait for a writer.
  fs::remove(root.path() / "sys/class/tpm/tpm0/tpm_version_major");
  ASSERT_EQ(::mkfifo((root.path() / "sys/class/tpm/tpm0/tpm_version_major").c_str(), 0644), 0);
  EXPECT_EQ(system_info().tpm, "TPM present");
  // An empty regular file stays what it is.
  fs::remove(root.path() / "sys/class/tpm/tpm0/tpm_version_major");
  root.write("sys/class/tpm/tpm0/tpm_version_major", "");
  EXPECT_EQ(system_info().tpm, "TPM ");
}

TEST(SystemInfoRecord, AHungFlatpakIsStoppedAtTheProbeLimit) {
  TempDir empty;
  SeamGuard roots(empty.path());
  FakeTools tools({"uname"});
  // A flatpak that ends by itself leaves a mark; one stopped at the limit never does.
  tools.script("flatpak", "echo >> \"$FAKE_DIR/flatpak.started\"; /bin/sleep 60 >/dev/null 2>&1; "
                          ": > \"$FAKE_DIR/flatpak.ended\"");
  // Both probes stop at 300 ms instead of the 60 s sleep, and SeamGuard restores the timeout
  // afterwards.
  host::seams().probe_timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(system_info().geforce_now);
  EXPECT_FALSE(gaming_stack().geforce_now);
  // Each probe run appends one newline, so two bytes means both system_info and gaming_stack ran
  // the probe.
  EXPECT_EQ(fs::file_size(tools.dir() / "flatpak.started"), 2u);  // both probes ran
  EXPECT_FALSE(fs::exists(tools.dir() / "flatpak.ended"));
}

// The process in a comma-decimal locale, as the window puts it (GTK sets the user's locale).
// de_DE.UTF-8 is built into a private directory when the system does not have it.
class CommaLocale {
 public:
  CommaLocale() {
    // The string is copied, because the pointer setlocale returns may be overwritten by the next
    // call.
    saved_ = setlocale(LC_ALL, nullptr);
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      std::string command = "localedef -i de_DE -f UTF-8 '" + (dir_.path() / "de_DE.UTF-8").string() +
                            "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        // LOCPATH makes the C library look for the locale in the private directory that localedef
        // just filled.
        env_.set("LOCPATH", dir_.path().string());
        setlocale(LC_ALL, "de_DE.UTF-8");
      }
    }
  }
  // The destructor body runs before the members are destroyed, so the saved locale is back before
  // LOCPATH is reset and the directory is removed.
  ~CommaLocale() { setlocale(LC_ALL, saved_.c_str()); }
  bool active() const { return std::string(localeconv()->decimal_point) == ","; }

 private:
  std::string saved_;
  TempDir dir_;
  test::ScopedEnv env_;
};

TEST(SystemInfoRecord, NumbersIgnoreACommaDecimalLocale) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale and no localedef to build it";
  // The locale is really in force: the C library's own formatting writes a comma.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 23.5);
  ASSERT_STREQ(buffer, "23,5");

  // 24641536 / 1048576 = 23.5, and the output keeps a point while the C library itself writes a
  // comma.
  EXPECT_EQ(facts::memory_text(24641536), "23.5 GB");
  EXPECT_EQ(host::fixed_text(0.05, 1), "0.1");
  EXPECT_EQ(host::optional_float("174.5"), 174.5);
  // Parsing rejects the comma form rather than reading it under the locale.
  EXPECT_EQ(host::optional_float("174,5"), std::nullopt);

  TempDir root;
  root.write("proc/meminfo", "MemTotal:       24641536 kB\n");
  SeamGuard roots(root.path());
  FakeTools tools({"uname"});
  EXPECT_EQ(system_info().ram, "23.5 GB");
}

TEST(SystemInfoRecord, ThroughTheRouter) {
  FakeTools tools({"uname"});
  // Each seam is passed as a name=path pair after --seam, ahead of the command name.
  auto r = test::invoke({"--seam", "proc=" + (kDesktop / "proc").string(), "--seam",
                         "sys=" + (kDesktop / "sys").string(), "--seam",
                         "os-release=" + (kDesktop / "os-release").string(), "system_info"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(test::object_keys(r.out),
            (std::vector<std::string>{"os", "kernel", "session", "desktop", "cpu", "ram", "gpuPci",
                                      "iommuGroups", "secureBoot", "tpm", "driver", "cuda",
                                      "driverPackage", "geforceNow", "steam"}));
  EXPECT_NE(r.out.find("\"iommuGroups\":3"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace rig
