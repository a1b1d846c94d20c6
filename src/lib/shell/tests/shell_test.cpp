/*
 * Unit tests for the shell's GTK-free pieces: asset resolution, decompression and content types;
 * the bridge's origin check and command dispatch; the page schema against the router; platform
 * decisions; the command thread; the event slot and mailbox; and the page policy. The brotli
 * helper and Fixture build asset tables from plain strings. Tests that change process-wide seams
 * or environment variables restore them. The command-thread tests wait in bounded loops, so a
 * stuck thread fails the test instead of hanging it.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/seams.hpp"
#include "lib/shell/assets.hpp"
#include "lib/shell/bridge.hpp"
#include "lib/shell/command_thread.hpp"
#include "lib/shell/event_mailbox.hpp"
#include "lib/shell/event_slot.hpp"
#include "lib/shell/page_policy.hpp"
#include "lib/shell/platform.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"

namespace rig::shell {
namespace {

std::string brotli(const std::string& in) {
  // The buffer is sized by the encoder's worst case plus slack; size goes in as the room available
  // and comes back as the bytes written.
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  size_t size = out.size();
  // Quality 5 with the default window; a failure is recorded by EXPECT_TRUE, but the helper still
  // returns.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The table points into this object's strings, so it is valid only while this Fixture lives and is
// not moved.
struct Fixture {
  std::vector<std::string> paths, bodies, packed;
  std::vector<EmbeddedAsset> table;
  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [p, b] : files) {
      paths.push_back(p);
      bodies.push_back(b);
      packed.push_back(brotli(b));
    }
    // The pointers are taken in a second loop, once the vectors stop growing: moving a short
    // string during growth can move its characters too.
    for (size_t i = 0; i < paths.size(); ++i) {
      // Fields in order: the path, the packed bytes and their size, then the unpacked size that
      // decompress checks against.
      table.push_back({paths[i].c_str(), packed[i].data(), packed[i].size(), bodies[i].size()});
    }
  }
};

TEST(Assets, ResolvesPathThenHtmlThenFolderIndexThenThePage) {
  Fixture f({{"/index.html", "<main>page</main>"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"},
             {"/assets/app-1a2b.js", "console.log(1)"},
             {"/about", "bare file"}});
  AssetTable table(f.table);
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
      {"/about", "/about"},  // the path itself wins over about.html
      {"/index", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/settings/gpu", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = table.resolve(c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_STREQ(a->path, c.served) << c.request;
  }
  // Without /index.html there is no fallback, and an unknown path resolves to null.
  Fixture no_page({{"/a.js", "x"}, {"/b.css", "y"}});
  EXPECT_EQ(AssetTable(no_page.table).resolve("/b.js"), nullptr);
}

TEST(Assets, DecompressesToTheOriginalBytesAndRefusesDamagedData) {
  // The explicit length of 10 keeps the leading NUL byte that a plain C string would cut off.
  std::string binary("\x00\x01\xff\xfe woff2", 10);
  // A 5003-byte compressible body, a binary file and an empty file must all round-trip byte for
  // byte.
  Fixture f({{"/index.html", std::string(5000, 'x') + "end"}, {"/f.woff2", binary}, {"/empty.txt", ""}});
  for (size_t i = 0; i < f.table.size(); ++i) {
    auto out = decompress(f.table[i]);
    ASSERT_TRUE(out) << f.paths[i];
    EXPECT_EQ(*out, f.bodies[i]);
  }
  EmbeddedAsset truncated = f.table[0];
  // Halving the packed size cuts the stream short, and the error names the damaged file's path.
  truncated.size /= 2;
  auto bad = decompress(truncated);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The embedded file /index.html is damaged.");
  EmbeddedAsset wrong_size = f.table[0];
  // The stream is intact here, yet a recorded size one byte too large still fails, so the unpacked
  // length is checked.
  wrong_size.original_size += 1;
  EXPECT_FALSE(decompress(wrong_size));
}

TEST(Assets, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-D1x.js", "text/javascript"},
      {"/assets/index-9f.CSS", "text/css"},
      {"/quorvanel-rig.svg", "image/svg+xml"},
      {"/assets/figtree-latin-400-normal-abc.woff2", "font/woff2"},
      {"/manifest.json", "application/json"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

TEST(Bridge, OnlyTheAppsOwnOriginIsAnswered) {
  // A query or fragment leaves the origin unchanged.
  for (const char* uri : {"rig://localhost/index.html", "rig://localhost", "rig://localhost/?bench=1",
                          "rig://localhost/index.html#/gpu"}) {
    EXPECT_TRUE(is_app_origin(uri)) << uri;
  }
  // Refused: other schemes and hosts, a host that only begins with localhost, an explicit port,
  // user info, the scheme inside a file path, about:blank and the empty string.
  for (const char* uri : {"https://example.com/", "rig://localhost.evil.com/", "rig://localhost:8080/",
                          "rig://localhost@evil/", "rig://other/index.html", "file:///rig://localhost/",
                          "about:blank", ""}) {
    EXPECT_FALSE(is_app_origin(uri)) << uri;
  }

  // FakeTools records each call to the named tool, so an empty record proves a foreign call never
  // ran it.
  test::FakeTools fake({"nvidia-smi"});
  LiveState live;
  // The foreign origin is refused before the arguments are applied: paused stays false.
  Reply r = dispatch("https://example.com/", R"({"command":"set_live_paused","args":"{\"paused\":true}"})", live);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, kForeignOriginMessage);
  EXPECT_FALSE(live.paused.load()) << "a foreign page changed the live state";
  EXPECT_TRUE(fake.calls("nvidia-smi").empty());
  EXPECT_TRUE(dispatch("rig://evil/", R"({"command":"gpu_snapshot","args":"{}"})", live).body ==
              kForeignOriginMessage);
  EXPECT_TRUE(fake.calls("nvidia-smi").empty());
}

TEST(Bridge, DispatchesToTheRouterAndRejectsBadMessages) {
  test::FakeTools fake({"nvidia-smi"});
  LiveState live;
  const char* page = "rig://localhost/index.html";

  // A snapshot's JSON object begins with the "name" key.
  Reply ok = dispatch(page, R"({"command":"gpu_snapshot","args":"{}"})", live);
  ASSERT_TRUE(ok.ok) << ok.body;
  EXPECT_EQ(test::object_keys(ok.body).front(), "name");

  Reply paused = dispatch(page, R"({"command":"set_live_paused","args":"{\"paused\":true}"})", live);
  EXPECT_TRUE(paused.ok);
  // A command with no result replies with the JSON text null.
  EXPECT_EQ(paused.body, "null");
  EXPECT_TRUE(live.paused.load());

  struct Case {
    const char* message;
    std::string expected;
  } cases[] = {
      {R"({"command":"set_live_interval","args":"{\"milliseconds\":499}"})",
       "The live interval must be between 500 and 5000 milliseconds."},
      {R"({"command":"gpu_snapshot ","args":"{}"})", unknown_command_message("gpu_snapshot ")},
      {R"({"command":"set_live_interval","args":"{\"milliseconds\":\"fast\"}"})",
       "Invalid argument `milliseconds` for command `set_live_interval`: expected an integer"},
      {R"({"command":"set_live_paused","args":"[true]"})",
       "Invalid arguments for command `set_live_paused`: expected the JSON text of an object."},
      {R"({"command":"set_live_paused","args":"{paused"})",
       "Invalid arguments for command `set_live_paused`: expected the JSON text of an object."},
      {R"({"command":"set_live_paused","args":{"paused":false}})", kMalformedMessage},
      {R"({"args":"{}"})", kMalformedMessage},
      {R"("gpu_snapshot")", kMalformedMessage},
      {"not json", kMalformedMessage},
  };
  for (const auto& c : cases) {
    Reply r = dispatch(page, c.message, live);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.body, c.expected) << c.message;
  }
  // The rejected set_live_interval calls left the interval at 1000 ms, the value a fresh LiveState
  // has here.
  EXPECT_EQ(live.interval_ms.load(), 1000u);
  EXPECT_TRUE(live.paused.load()) << "a rejected call changed the live state";

  // No args at all reads as an empty argument object.
  Reply bare = dispatch(page, R"({"command":"set_live_paused"})", live);
  // With no args, the empty object gets through parsing, and the missing field is what gets
  // reported.
  EXPECT_EQ(bare.body, "Invalid argument `paused` for command `set_live_paused`: the argument is missing");
}

// The page's typed client and the router must name the same commands, in the same order.
TEST(Bridge, PageSchemaNamesTheRoutersCommands) {
  // RIG_SOURCE_DIR comes from the build; the page's sources may be missing in a tree that has only
  // the native code.
  std::ifstream in(RIG_SOURCE_DIR "/ui/client/schema.ts");
  if (!in) GTEST_SKIP() << "the page's sources are not in this tree";
  std::stringstream text;
  text << in.rdbuf();
  std::string schema = text.str();
  // The block runs from the interface's opening line to the first "}" at the start of a line, i.e.
  // the interface's closing brace.
  auto start = schema.find("export interface Commands {");
  ASSERT_NE(start, std::string::npos);
  auto end = schema.find("\n}", start);
  std::string block = schema.substr(start, end - start);
  std::vector<std::string> page;
  // Matches each entry name (lower case and underscores) at the start of a line, followed by ": {
  // args".
  std::regex entry(R"(\n\s*([a-z_]+)\s*:\s*\{\s*args)");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), done; it != done; ++it) {
    page.push_back((*it)[1]);
  }
  // Names and order must both match command_names().
  EXPECT_EQ(page, command_names());
}

TEST(Platform, DmabufWorkaroundOnlyForNvidiaOnX11WhenTheUserHasNotChosen) {
  // Each TempDir stands in for the sys root: one has module/nvidia, the other has only another
  // module.
  test::TempDir with_nvidia;
  with_nvidia.write("module/nvidia/version", "620.73.04\n");
  test::TempDir without;
  without.write("module/i915/version", "x\n");
  // ScopedEnv puts back any variable the test unsets or sets.
  test::ScopedEnv env;
  env.unset("WEBKIT_DISABLE_DMABUF_RENDERER");
  EXPECT_TRUE(needs_dmabuf_workaround(true, with_nvidia.path().string()));
  EXPECT_FALSE(needs_dmabuf_workaround(false, with_nvidia.path().string())) << "Wayland session";
  EXPECT_FALSE(needs_dmabuf_workaround(true, without.path().string())) << "no nvidia module";
  // Only the variable's presence counts, so even "0" counts as the user's choice.
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  EXPECT_FALSE(needs_dmabuf_workaround(true, with_nvidia.path().string())) << "the user's choice stands";
}

TEST(Platform, CommandLineSeamsOnlyUnderAutomationAndAllOrNothing) {
  const host::Seams saved = host::seams();
  // Starts from default seams; the saved ones are put back at the end.
  host::seams() = host::Seams{};

  // The installed application (no --automation) refuses them and keeps the real paths.
  EXPECT_NE(apply_command_line_seams(false, {"root=0"}), "");
  // Refused without --automation: root_override stays empty.
  EXPECT_FALSE(host::seams().root_override.has_value());
  EXPECT_EQ(apply_command_line_seams(false, {}), "") << "no seams given is fine without automation";

  // One bad seam applies none of them.
  EXPECT_EQ(apply_command_line_seams(true, {"helper=/nonexistent", "root=maybe"}),
            "unknown seam or bad value: root=maybe");
  EXPECT_EQ(host::seams().helper_path, "/usr/local/libexec/quorvanel-rig-helper");
  EXPECT_NE(apply_command_line_seams(true, {"no-such-seam=1"}), "");

  // Every assignment valid, so all three take effect together.
  EXPECT_EQ(apply_command_line_seams(true, {"root=0", "helper=/nonexistent", "legacy-helper=/nonexistent"}), "");
  // root=0 becomes an override of false.
  EXPECT_EQ(host::seams().root_override, std::optional<bool>(false));
  EXPECT_EQ(host::seams().helper_path, "/nonexistent");
  EXPECT_EQ(host::seams().legacy_helper_path, "/nonexistent");
  host::seams() = saved;
}

TEST(Platform, ProcessAgeIsSmallAndGrows) {
  // With the current time as the fallback, the fallback path would give 0; a real age proves
  // /proc/self/stat was read.
  std::uint64_t a = ms_since_process_start(monotonic_ms());
  // This test process started moments ago, not before boot.
  EXPECT_LT(a, 10u * 60 * 1000);
  std::uint64_t b = ms_since_process_start(monotonic_ms());
  // Both readings use the same monotonic clock, so a later one is never smaller.
  EXPECT_GE(b, a);
}

TEST(CommandThread, RunsCallsOneAtATimeInSendOrderAndHandsRepliesBackInThatOrder) {
  // running counts commands in progress; most keeps its peak, which must stay 1.
  std::atomic<int> running{0}, most{0};
  std::vector<std::string> ran;  // command thread only, read after the joins
  std::mutex woke_mutex;
  std::condition_variable woke;
  int wakes = 0;
  {
    CommandThread thread(
        [&](const PageCall& call) {
          most = std::max(most.load(), ++running);
          ran.push_back(call.message);
          // The first call is the slow one; the others must wait behind it.
          if (call.message == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(150));
          --running;
          // Only "bad" replies with ok false; the body echoes the message and the page URI so each
          // reply can be matched.
          return Reply{call.message != "bad", "reply to " + call.message + " from " + call.page_uri};
        },
        [&] {
          std::lock_guard lock(woke_mutex);
          ++wakes;
          woke.notify_all();
        });
    ASSERT_EQ(thread.start(), "");
    const std::vector<std::string> sent = {"slow", "quick", "bad", "last"};
    std::vector<std::uint64_t> ids;
    for (const auto& m : sent) ids.push_back(thread.submit("rig://localhost/index.html", m));
    // Ids grow in submit order.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    std::vector<FinishedCall> replies;
    const auto deadline = std::chrono::steady_clock::now() + test::kGenerousWait;
    // Wakes every 20 ms at the latest, so a missed notification only delays the loop.
    while (replies.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock lock(woke_mutex);
      woke.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      for (auto& r : thread.take_finished()) replies.push_back(std::move(r));
    }
    ASSERT_EQ(replies.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Replies come back in send order, each with its own id.
      EXPECT_EQ(replies[i].id, ids[i]);
      EXPECT_EQ(replies[i].reply.ok, sent[i] != "bad");
      EXPECT_EQ(replies[i].reply.body, "reply to " + sent[i] + " from rig://localhost/index.html");
    }
    // Nothing is left once all four were taken.
    EXPECT_TRUE(thread.take_finished().empty());
    EXPECT_EQ(ran, sent);
    // The three quick replies finished while the first wake-up was pending or after it: never
    // more wake-ups than replies, at least one.
    std::lock_guard lock(woke_mutex);
    EXPECT_GE(wakes, 1);
    // Four replies give at most four wake-ups.
    EXPECT_LE(wakes, 4);
  }
  // Checked after the thread object is destroyed, so every command has ended.
  EXPECT_EQ(most.load(), 1);
}

TEST(CommandThread, SubmitReturnsAtOnceWhileACommandRuns) {
  std::mutex gate;
  // The test thread holds the gate, so the first command blocks in its lock_guard until the gate
  // opens.
  gate.lock();  // holds the first command until the submits are done
  std::atomic<int> started{0};
  CommandThread thread(
      [&](const PageCall&) {
        ++started;
        std::lock_guard lock(gate);
        return Reply{true, "null"};
      },
      [] {});
  ASSERT_EQ(thread.start(), "");
  // This first submit starts the command that blocks.
  thread.submit("rig://localhost/", "{}");
  // A submit that waited for the running command would wait for ever: the gate opens only after.
  test::expect_returns("submit behind a running command", [&] {
    for (int i = 0; i < 100; ++i) thread.submit("rig://localhost/", "{}");
  });
  // The 100 later calls are queued, not started.
  EXPECT_LE(started.load(), 1);
  EXPECT_TRUE(thread.take_finished().empty());
  // Opening the gate lets the blocked command return before the thread object goes out of scope.
  gate.unlock();
}

// Replies as the main thread collects them, waiting for `count` of them.
std::vector<FinishedCall> collect(CommandThread& thread, std::size_t count) {
  // Polls every 5 ms until count replies have come, under expect_returns' time bound.
  std::vector<FinishedCall> replies;
  test::expect_returns("the command thread's replies", [&] {
    while (replies.size() < count) {
      for (auto& r : thread.take_finished()) replies.push_back(std::move(r));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  return replies;
}

TEST(CommandThread, AThrowingCommandGetsAnErrorReplyAndTheNextOneRuns) {
  // Not derived from std::exception, so the thread has no what() text to report.
  struct Odd {};  // not a std::exception
  CommandThread thread(
      [](const PageCall& call) -> Reply {
        if (call.message == "alloc") throw std::bad_alloc();
        if (call.message == "range") throw std::out_of_range("index 7");
        if (call.message == "odd") throw Odd{};
        return Reply{true, "reply to " + call.message};
      },
      [] {});
  ASSERT_EQ(thread.start(), "");
  for (const char* m : {"alloc", "next", "range", "odd", "last"}) thread.submit("rig://localhost/", m);
  auto replies = collect(thread, 5);
  ASSERT_EQ(replies.size(), 5u);
  // A standard exception's what() text follows "Internal error: "; anything else reports
  // "unknown".
  const Reply expected[] = {{false, "Internal error: std::bad_alloc"},
                            {true, "reply to next"},
                            {false, "Internal error: index 7"},
                            {false, "Internal error: unknown"},
                            {true, "reply to last"}};
  for (std::size_t i = 0; i < 5; ++i) {
    // A new thread numbers its calls from 1.
    EXPECT_EQ(replies[i].id, i + 1);
    EXPECT_EQ(replies[i].reply.ok, expected[i].ok) << i;
    EXPECT_EQ(replies[i].reply.body, expected[i].body) << i;
  }
}

// A deadline kept between calls: it fires with no call to wake the thread, in its turn (never
// while a call runs), and once.
TEST(CommandThread, ADeadlineFiresBetweenCallsWithoutACallToWakeIt) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::optional<Clock::time_point> deadline;  // guarded by mutex
  std::atomic<bool> in_call{false};
  std::atomic<int> fired{0}, overlapped{0};
  // The first function reports the time left until the deadline, or none when it is unset; the
  // second runs when the deadline is due.
  CommandThread::Deadline keep{[&]() -> std::optional<Clock::duration> {
                                 std::lock_guard lock(mutex);
                                 if (!deadline) return std::nullopt;
                                 return *deadline - Clock::now();
                               },
                               [&] {
                                 // Counts any firing that comes while a command is running.
                                 if (in_call) ++overlapped;
                                 std::lock_guard lock(mutex);
                                 // Fires only once the deadline has passed, and resets it, so each
                                 // deadline counts once.
                                 if (deadline && Clock::now() >= *deadline) {
                                   deadline.reset();
                                   ++fired;
                                 }
                               }};
  CommandThread thread(
      [&](const PageCall& call) {
        in_call = true;
        // A call sets the deadline, as a clock change does.
        if (call.message == "start") {
          std::lock_guard lock(mutex);
          // The deadline is 50 ms away.
          deadline = Clock::now() + std::chrono::milliseconds(50);
        }
        // "slow" takes 120 ms, so the 50 ms deadline passes mid-call and must wait for the call to
        // end.
        std::this_thread::sleep_for(std::chrono::milliseconds(call.message == "slow" ? 120 : 0));
        in_call = false;
        return Reply{true, call.message};
      },
      [] {}, keep);
  ASSERT_EQ(thread.start(), "");
  thread.submit("rig://localhost/", "start");
  thread.submit("rig://localhost/", "slow");  // the deadline passes while this runs
  collect(thread, 2);
  // The first deadline fires after "slow" finishes, with no later call to wake the thread.
  test::expect_returns("the deadline to fire", [&] {
    while (fired.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // A second deadline with no call after it.
  thread.submit("rig://localhost/", "start");
  collect(thread, 1);
  test::expect_returns("the second deadline to fire", [&] {
    while (fired.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // No firing overlapped a call.
  EXPECT_EQ(overlapped.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After another 100 ms the count is still 2: no deadline fired twice.
  EXPECT_EQ(fired.load(), 2);
}

TEST(EventSlot, KeepsOnlyTheNewestPayloadAndAsksForOneDelivery) {
  EventSlot slot;
  // An empty slot gives nothing.
  EXPECT_FALSE(slot.take());
  EXPECT_TRUE(slot.put("a"));    // post a delivery
  EXPECT_FALSE(slot.put("b"));   // one is already posted; it carries "b"
  EXPECT_FALSE(slot.put("c"));
  EXPECT_EQ(slot.take(), "c");
  // take() emptied the slot, so the next put must post a delivery again.
  EXPECT_FALSE(slot.take());
  EXPECT_TRUE(slot.put("d"));
  EXPECT_EQ(slot.take(), "d");
}

TEST(EventMailbox, AnswersTheWaitingQuestionHoldsOnlyTheNewestAndDropsWhenNobodyListens) {
  EventMailbox box;
  EXPECT_FALSE(box.event("before anyone asked"));  // not listening yet: dropped
  EXPECT_FALSE(box.ask());                          // nothing held: the question waits
  EXPECT_TRUE(box.waiting());
  EXPECT_EQ(box.event("1"), "1");                   // answers it
  EXPECT_FALSE(box.waiting());
  EXPECT_FALSE(box.event("2"));                     // between two questions: held
  EXPECT_FALSE(box.event("3"));                     // ... and replaced by the newer one
  EXPECT_EQ(box.ask(), "3");                        // the next question gets it at once
  EXPECT_FALSE(box.waiting());
  EXPECT_FALSE(box.ask());
  box.reset();                                      // the page is replaced
  EXPECT_FALSE(box.waiting());
  EXPECT_FALSE(box.event("4"));                     // the new page has not asked: dropped
  // The new page's first question makes it listening and leaves it waiting.
  EXPECT_FALSE(box.ask());
  // So the next event answers it at once.
  EXPECT_EQ(box.event("5"), "5");
}

TEST(PagePolicy, StrictPolicyWithTheLoadsStyleNonce) {
  std::map<std::string, std::string> directives;
  // The nonce holds +, / and =, which must pass into the directive unchanged.
  std::istringstream in(content_security_policy("abc+/="));
  // Splits on ';', trims leading spaces, and maps each directive's first word to the rest of its
  // text.
  for (std::string part; std::getline(in, part, ';');) {
    part.erase(0, part.find_first_not_of(' '));
    auto space = part.find(' ');
    directives[part.substr(0, space)] = part.substr(space + 1);
  }
  EXPECT_EQ(directives, (std::map<std::string, std::string>{
                            {"default-src", "'none'"},
                            {"script-src", "'self'"},
                            {"style-src", "'self' 'nonce-abc+/='"},
                            {"font-src", "'self'"},
                            {"img-src", "'self'"},
                            {"connect-src", "'self'"},
                            {"manifest-src", "'self'"},
                            {"object-src", "'none'"},
                            {"base-uri", "'none'"},
                            {"form-action", "'none'"},
                            {"frame-ancestors", "'none'"},
                        }));
  // An empty nonce leaves no nonce source anywhere in the policy.
  EXPECT_EQ(content_security_policy("").find("nonce"), std::string::npos);
}

TEST(PagePolicy, NoncesAreFreshBase64AndPublishedReadOnly) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = new_style_nonce();
    // 16 random bytes give 22 base64 characters plus "==".
    EXPECT_TRUE(std::regex_match(n, std::regex("[A-Za-z0-9+/]{22}=="))) << n;
    seen.insert(n);
  }
  // All 50 nonces drawn are distinct.
  EXPECT_EQ(seen.size(), 50u);
  // The script embeds the nonce verbatim in a non-enumerable property.
  EXPECT_EQ(style_nonce_script("ab+/=="),
            "Object.defineProperty(window, \"__rigStyleNonce\", { value: \"ab+/==\", enumerable: false });");
}

}  // namespace
}  // namespace rig::shell
