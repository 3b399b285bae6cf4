#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Dictation/DictationStore.hpp"
#include "core/PendingSaves.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace pendingSavesTests {

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

std::error_code systemError(int number) { return {number, std::system_category()}; }

// A write that fails while `failing` holds an error (or, for one piece of
// data, while `refused` names it), and keeps what it wrote in order.
struct FlakyWrite {
    std::error_code failing;
    std::vector<std::string> refused;
    std::vector<std::string> written;

    PendingSaves::Write writing(std::string data) {
        return [this, data] {
            if (failing) return failing;
            if (std::find(refused.begin(), refused.end(), data) != refused.end()) return systemError(EFBIG);
            written.push_back(data);
            return std::error_code();
        };
    }
};

// A background that runs when the test says: the round's work, then its end
// on the main thread.
struct HeldRound {
    std::function<void()> work;
    std::function<void()> done;
    PendingSaves::Runner runner() {
        return [this](std::function<void()> w, std::function<void()> d) {
            work = std::move(w);
            done = std::move(d);
        };
    }
    void finish() {
        work();
        done();
    }
};

struct Told {
    std::vector<std::string> failures;
    std::vector<std::string> recoveries;
    void listen(PendingSaves& saves) {
        saves.onFailure = [this](const std::string& text) { failures.push_back(text); };
        saves.onRecovered = [this](const std::string& text) { recoveries.push_back(text); };
    }
};

// Runs `body` in a child process, in a mount namespace of its own with a
// tmpfs of `kilobytes` at `point` when `kilobytes` is not zero. The child's
// exit code: 0 when every check held, 77 when the namespace or the mount
// could not be made (no privilege), else the line of the check that failed.
int inChild(const fs::path& point, int kilobytes, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (kilobytes > 0) {
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
            const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=700";
            if (::mount("orvanta-test", point.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(77);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

#define CHILD_CHECK(condition)                                                  \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
            return __LINE__;                                                    \
        }                                                                       \
    } while (0)

void expectChildPassed(int code) {
    if (code == 77) GTEST_SKIP() << "no private mount here (needs the right to mount a tmpfs)";
    EXPECT_EQ(code, 0) << "the check at that line of this file failed in the child";
}

// Fills the file system holding `file` until it refuses another byte.
bool fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    bool full = false;
    while (!full) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) full = errno == ENOSPC;
        if (n < 0 && !full) break;
    }
    ::close(fd);
    return full;
}

CallRecord someCall() {
    CallRecord record;
    record.id = platform::Uuid::random();
    record.startedAt = std::chrono::system_clock::now();
    record.duration = 240;
    record.lines.push_back(CallLine{Speaker::me, "Bonjour, je vous appelle pour le devis.", 0});
    return record;
}

DictationEntry someDictation() {
    return DictationEntry{platform::Uuid::random(), std::chrono::system_clock::now(), DictationMode::clean,
                          "bonjour", "Bonjour.", 1.5, "gedit"};
}

}  // namespace

TEST(PendingSaves, CausesAreToldInWordsWithWhatToDo) {
    struct Case {
        int number;
        std::string cause;
        std::string remedy;
    };
    const std::vector<Case> cases{
        {ENOSPC, "disque plein", "Libérez de la place sur le disque"},
        {EDQUOT, "quota de disque dépassé", "quota"},
        {EMFILE, "trop de fichiers ouverts", "Fermez des applications"},
        {ENFILE, "trop de fichiers ouverts", "Fermez des applications"},
        {EROFS, "disque en lecture seule", "Vérifiez le disque"},
        {EACCES, "accès refusé au dossier des données", "droits"},
        {EIO, "erreur d'écriture du disque", "Vérifiez le disque"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PendingSaves::cause(systemError(c.number)), c.cause) << c.number;
        const std::string text = PendingSaves::failureText("Appel non enregistré", systemError(c.number));
        EXPECT_TRUE(text.starts_with("Appel non enregistré : " + c.cause + ". ")) << text;
        EXPECT_NE(text.find(c.remedy), std::string::npos) << text;
        EXPECT_NE(text.find("garde les données en mémoire et réessaie"), std::string::npos) << text;
    }
    // A cause without words of its own still says what the system said.
    EXPECT_NE(PendingSaves::cause(systemError(EXDEV)).find(systemError(EXDEV).message()), std::string::npos);
}

TEST(PendingSaves, AFailedSaveIsToldKeptAndWrittenOnceTheCauseIsGone) {
    PendingSaves saves;
    Told told;
    told.listen(saves);
    FlakyWrite disk;
    disk.failing = systemError(ENOSPC);

    EXPECT_FALSE(saves.save("call:A", "Appel non enregistré", disk.writing("A1")));
    ASSERT_EQ(told.failures.size(), 1u);
    EXPECT_EQ(told.failures[0], PendingSaves::failureText("Appel non enregistré", systemError(ENOSPC)));
    EXPECT_EQ(saves.waiting(), std::vector<std::string>{"Appel non enregistré"});

    // Still full: nothing new to tell, nothing written, nothing dropped.
    EXPECT_FALSE(saves.retry());
    EXPECT_EQ(told.failures.size(), 1u);
    EXPECT_TRUE(told.recoveries.empty());

    // A change to the same call while full: its newer data replaces the kept
    // one and the user, already told, is not told again; another call is told.
    EXPECT_FALSE(saves.save("call:A", "Appel non enregistré", disk.writing("A2")));
    EXPECT_FALSE(saves.save("dictation:B", "Dictée non enregistrée", disk.writing("B1")));
    EXPECT_EQ(told.failures.size(), 2u);
    EXPECT_EQ(saves.size(), 2u);

    disk.failing.clear();
    EXPECT_TRUE(saves.retry());
    EXPECT_EQ(disk.written, (std::vector<std::string>{"A2", "B1"}));
    EXPECT_EQ(told.recoveries, std::vector<std::string>{std::string(PendingSaves::recoveredText)});
    EXPECT_TRUE(saves.empty());

    // Nothing waits any more: a retry writes nothing and tells nothing.
    EXPECT_TRUE(saves.retry());
    EXPECT_EQ(disk.written.size(), 2u);
    EXPECT_EQ(told.recoveries.size(), 1u);
}

TEST(PendingSaves, TheNextSaveTriesTheKeptOnesFirstAndANewCauseIsToldAgain) {
    PendingSaves saves;
    Told told;
    told.listen(saves);
    FlakyWrite disk;
    disk.failing = systemError(EMFILE);
    saves.failed("settings", "Réglages non enregistrés", systemError(EMFILE), disk.writing("S1"));
    EXPECT_EQ(told.failures.size(), 1u);
    saves.failed("settings", "Réglages non enregistrés", systemError(EMFILE), disk.writing("S2"));
    EXPECT_EQ(told.failures.size(), 1u);
    saves.failed("settings", "Réglages non enregistrés", systemError(ENOSPC), disk.writing("S3"));
    ASSERT_EQ(told.failures.size(), 2u);
    EXPECT_NE(told.failures[1].find("disque plein"), std::string::npos);

    disk.failing.clear();
    EXPECT_TRUE(saves.save("call:C", "Appel non enregistré", disk.writing("C1")));
    EXPECT_EQ(disk.written, (std::vector<std::string>{"S3", "C1"}));
    EXPECT_EQ(told.recoveries.size(), 1u);

    // A write that throws is a failed write, not a lost one.
    EXPECT_FALSE(saves.save("call:D", "Appel non enregistré",
                            []() -> std::error_code { throw std::system_error(systemError(EIO)); }));
    EXPECT_EQ(saves.size(), 1u);
}

TEST(PendingSaves, DeletedDataIsNotWrittenBackByARetry) {
    PendingSaves saves;
    FlakyWrite disk;
    disk.failing = systemError(ENOSPC);
    saves.save("call:A", "Appel non enregistré", disk.writing("A"));
    saves.save("call:AB", "Appel non enregistré", disk.writing("AB"));
    saves.save("dictation:A", "Dictée non enregistrée", disk.writing("dA"));
    saves.forget("call:AB");
    EXPECT_EQ(saves.size(), 2u);
    saves.forget("call:");
    disk.failing.clear();
    saves.retry();
    EXPECT_EQ(disk.written, std::vector<std::string>{"dA"});
}

// A newer save of a key went through while an older one kept failing (it
// alone is too big): the older one is dropped, never written over it later.
TEST(PendingSaves, AnOlderFailedSaveIsNeverWrittenOverANewerOneThatWentThrough) {
    PendingSaves saves;
    FlakyWrite disk;
    disk.refused = {"A1"};
    EXPECT_FALSE(saves.save("call:A", "Appel non enregistré", disk.writing("A1")));
    EXPECT_TRUE(saves.save("call:A", "Appel non enregistré", disk.writing("A2")));
    disk.refused.clear();
    EXPECT_TRUE(saves.retry());
    EXPECT_EQ(disk.written, std::vector<std::string>{"A2"});
}

// One save tells one outcome: what was kept going through is not told as a
// recovery when the save itself fails, and a recovery is told once.
TEST(PendingSaves, OneSaveTellsEitherARecoveryOrAFailureNeverBoth) {
    struct Case {
        const char* label;
        std::vector<std::string> refused;  // once the kept save can be written again
        std::size_t failures, recoveries;
    };
    const std::vector<Case> cases{
        {"the new save fails", {"C1"}, 2, 0},
        {"both go through", {}, 1, 1},
        {"the kept one still fails", {"B1"}, 1, 0},
    };
    for (const auto& c : cases) {
        PendingSaves saves;
        Told told;
        told.listen(saves);
        FlakyWrite disk;
        disk.failing = systemError(ENOSPC);
        saves.save("call:B", "Appel non enregistré", disk.writing("B1"));
        disk.failing.clear();
        disk.refused = c.refused;
        saves.save("dictation:C", "Dictée non enregistrée", disk.writing("C1"));
        EXPECT_EQ(told.failures.size(), c.failures) << c.label;
        EXPECT_EQ(told.recoveries.size(), c.recoveries) << c.label;
    }
}

// The periodic retry writes off the main thread: nothing is written until
// the round runs, and what it wrote is settled on the main thread.
TEST(PendingSaves, ABackgroundRoundWritesOffTheCallerAndSettlesWhenItEnds) {
    PendingSaves saves;
    Told told;
    told.listen(saves);
    FlakyWrite disk;
    disk.failing = systemError(ENOSPC);
    saves.save("call:A", "Appel non enregistré", disk.writing("A1"));
    saves.save("call:B", "Appel non enregistré", disk.writing("B1"));
    disk.failing.clear();

    HeldRound round;
    std::vector<bool> outcomes;
    ASSERT_TRUE(saves.retryDue());
    ASSERT_TRUE(saves.retryInBackground(round.runner(), [&](bool wrote) { outcomes.push_back(wrote); }));
    EXPECT_TRUE(disk.written.empty());
    EXPECT_TRUE(saves.retrying());
    EXPECT_FALSE(saves.retryDue()) << "one round at a time";
    EXPECT_FALSE(saves.retryInBackground(round.runner()));
    round.work();
    EXPECT_EQ(disk.written, (std::vector<std::string>{"A1", "B1"}));
    EXPECT_EQ(saves.size(), 2u) << "settled on the main thread only";
    round.done();
    EXPECT_TRUE(saves.empty());
    EXPECT_FALSE(saves.retrying());
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(told.recoveries.size(), 1u);
}

// While a round is under way the main thread saves a newer version, keeps a
// newer failure, or deletes the data: the round never lands the older data.
TEST(PendingSaves, ABackgroundRoundNeverLandsOlderOrDeletedData) {
    enum class Meanwhile { newerWritten, newerFailed, deleted, retriedHere };
    for (const Meanwhile meanwhile :
         {Meanwhile::newerWritten, Meanwhile::newerFailed, Meanwhile::deleted, Meanwhile::retriedHere}) {
        const int label = static_cast<int>(meanwhile);
        PendingSaves saves;
        FlakyWrite disk;
        disk.failing = systemError(ENOSPC);
        saves.save("call:A", "Appel non enregistré", disk.writing("A1"));
        HeldRound round;
        ASSERT_TRUE(saves.retryInBackground(round.runner()));
        switch (meanwhile) {
            case Meanwhile::newerWritten:
                disk.failing.clear();
                EXPECT_TRUE(saves.save("call:A", "Appel non enregistré", disk.writing("A2")));
                break;
            case Meanwhile::newerFailed:
                EXPECT_FALSE(saves.save("call:A", "Appel non enregistré", disk.writing("A2")));
                disk.failing.clear();
                break;
            case Meanwhile::deleted:
                saves.forget("call:");
                disk.failing.clear();
                break;
            case Meanwhile::retriedHere:
                disk.failing.clear();
                EXPECT_TRUE(saves.retry());
                break;
        }
        round.finish();
        saves.retry();
        const std::vector<std::string> expected =
            meanwhile == Meanwhile::deleted       ? std::vector<std::string>{}
            : meanwhile == Meanwhile::retriedHere ? std::vector<std::string>{"A1"}
                                                  : std::vector<std::string>{"A2"};
        EXPECT_EQ(disk.written, expected) << label;
        EXPECT_TRUE(saves.empty()) << label;
    }
}

// A disk that keeps failing is tried less and less often; a new failure or a
// write that goes through brings the retry back to every period.
TEST(PendingSaves, RoundsThatWriteNothingComeLessOften) {
    PendingSaves saves;
    FlakyWrite disk;
    disk.failing = systemError(EIO);
    saves.save("call:A", "Appel non enregistré", disk.writing("A1"));
    HeldRound round;
    // Periods between rounds while nothing goes through.
    const auto nextGap = [&] {
        int periods = 1;
        while (!saves.retryDue()) ++periods;
        EXPECT_TRUE(saves.retryInBackground(round.runner()));
        round.finish();
        return periods;
    };
    std::vector<int> gaps;
    for (int i = 0; i < 7; ++i) gaps.push_back(nextGap());
    EXPECT_EQ(gaps, (std::vector<int>{1, 2, 4, 8, 16, 16, 16}));

    saves.save("dictation:B", "Dictée non enregistrée", disk.writing("B1"));
    EXPECT_EQ(nextGap(), 1) << "a new failure";
    EXPECT_EQ(nextGap(), 2);
    disk.refused = {"A1"};
    disk.failing.clear();
    EXPECT_EQ(nextGap(), 4);  // B1 went through in that round
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(nextGap(), 1) << "after a write that went through";
}

// A round whose write is stalled on a slow disk holds up no other save: the
// main thread saves other data meanwhile. The owner may go before the
// round's end is handed back: that end is dropped.
TEST(PendingSaves, AStalledRoundHoldsUpNoOtherSaveAndMayOutliveItsOwner) {
    FlakyWrite disk;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<int> stalledWrites{0};
    std::thread worker;
    std::function<void()> roundEnd;
    {
        PendingSaves saves;
        disk.failing = systemError(ENOSPC);
        saves.save("call:A", "Appel non enregistré", [&, released]() -> std::error_code {
            if (disk.failing) return disk.failing;
            ++stalledWrites;
            entered.set_value();
            released.wait();
            return {};
        });
        disk.failing.clear();
        ASSERT_TRUE(saves.retryInBackground([&](std::function<void()> work, std::function<void()> done) {
            worker = std::thread(std::move(work));
            roundEnd = std::move(done);
        }));
        entered.get_future().wait();
        EXPECT_TRUE(saves.save("dictation:B", "Dictée non enregistrée", disk.writing("B1")));
        EXPECT_EQ(disk.written, std::vector<std::string>{"B1"});
        release.set_value();
    }
    worker.join();
    roundEnd();
    EXPECT_EQ(stalledWrites.load(), 1);
}

// The settings file cannot be written (a folder stands in its place): the
// error reaches the listeners, the change stays in effect and is written later.
TEST(PendingSaves, TheSettingsStoreTellsAFailedWriteAndWritesItAgain) {
    orvanta::testing::TempDir dir;
    const fs::path file = dir / "config" / "preferences.json";
    platform::Preferences prefs(file);
    SettingsStore store(prefs);
    fs::create_directories(file / "in the way");
    std::vector<std::error_code> errors;
    auto connection = store.saveFailed.connect([&](const std::error_code& error) { errors.push_back(error); });

    store.update([](SettingsData& s) { s.userName = "Camille"; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0]) << "a failed write must carry its cause";
    EXPECT_FALSE(store.saved());
    EXPECT_EQ(store.data().userName, "Camille");
    std::error_code error;
    EXPECT_FALSE(store.saveAgain(error));
    EXPECT_TRUE(error);

    fs::remove_all(file);
    EXPECT_TRUE(store.saveAgain(error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(store.saved());
    platform::Preferences reread(file);
    EXPECT_EQ(SettingsStore(reread).data().userName, "Camille");
}

// A real file system with no space left: every store says why its write
// failed, keeps nothing half-written, and writes once space is back.
TEST(PendingSaves, AFullDiskFailsEveryStoreWithItsCauseAndTheRetryWritesAfterwards) {
    orvanta::testing::TempDir dir;
    const fs::path point = dir / "disk";
    fs::create_directories(point);
    expectChildPassed(inChild(point, 384, [&]() -> int {
        CallStore calls(point / "Calls", std::chrono::milliseconds(0));
        DictationStore dictations(point / "Dictations");
        platform::Preferences prefs(point / "preferences.json");
        SettingsStore settings(prefs);
        std::vector<std::error_code> settingsErrors;
        auto connection =
            settings.saveFailed.connect([&](const std::error_code& error) { settingsErrors.push_back(error); });
        PendingSaves saves;
        std::vector<std::string> told;
        saves.onFailure = [&](const std::string& text) { told.push_back(text); };
        saves.onRecovered = [&](const std::string& text) { told.push_back(text); };

        CHILD_CHECK(fill(point / "filler"));
        const CallRecord call = someCall();
        std::error_code error;
        CHILD_CHECK(!calls.save(call, error));
        CHILD_CHECK(error == systemError(ENOSPC));
        const DictationEntry entry = someDictation();
        CHILD_CHECK(!dictations.save(entry, error));
        CHILD_CHECK(error == systemError(ENOSPC));
        settings.update([](SettingsData& s) { s.userRole = "Commerciale"; });
        CHILD_CHECK(settingsErrors.size() == 1 && settingsErrors[0] == systemError(ENOSPC));

        CHILD_CHECK(!saves.save("call", "Appel non enregistré", [&] {
            std::error_code e;
            calls.save(call, e);
            return e;
        }));
        CHILD_CHECK(told.size() == 1 && told[0].find("disque plein") != std::string::npos);
        CHILD_CHECK(!saves.retry());
        // No temporary file is left behind to eat the space.
        for (const auto& item : fs::directory_iterator(point / "Calls")) CHILD_CHECK(!item.is_regular_file());

        // The periodic rounds, on a thread of their own: still full, then freed.
        const auto round = [&] {
            bool wrote = false;
            std::function<void()> landing;
            std::thread worker;
            saves.retryInBackground(
                [&](std::function<void()> work, std::function<void()> done) {
                    worker = std::thread(std::move(work));
                    landing = std::move(done);
                },
                [&](bool any) { wrote = any; });
            worker.join();
            landing();
            return wrote;
        };
        CHILD_CHECK(!round());
        CHILD_CHECK(saves.retryPeriods() == 2 && saves.size() == 1);
        fs::remove(point / "filler");
        CHILD_CHECK(round());
        CHILD_CHECK(saves.empty());
        CHILD_CHECK(told.size() == 2 && told[1] == PendingSaves::recoveredText);
        CHILD_CHECK(calls.load(call.id).has_value());
        CHILD_CHECK(dictations.save(entry, error) && !error);
        CHILD_CHECK(dictations.list(10).size() == 1);
        CHILD_CHECK(settings.saveAgain(error) && !error);
        platform::Preferences reread(point / "preferences.json");
        CHILD_CHECK(SettingsStore(reread).data().userRole == "Commerciale");
        return 0;
    }));
}

// No descriptor left: the write fails with that cause, then succeeds.
TEST(PendingSaves, NoDescriptorLeftIsTheCauseGiven) {
    orvanta::testing::TempDir dir;
    expectChildPassed(inChild(dir.path(), 0, [&]() -> int {
        DictationStore dictations(dir / "Dictations");
        CallStore calls(dir / "Calls", std::chrono::milliseconds(0));
        rlimit limit{};
        CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        limit.rlim_cur = 64;
        CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
        std::vector<int> held;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        CHILD_CHECK(errno == EMFILE);

        std::error_code error;
        CHILD_CHECK(!dictations.save(someDictation(), error));
        CHILD_CHECK(error == systemError(EMFILE));
        CHILD_CHECK(!calls.save(someCall(), error));
        CHILD_CHECK(error == systemError(EMFILE));
        CHILD_CHECK(PendingSaves::failureText("Dictée non enregistrée", error).find("trop de fichiers ouverts") !=
                    std::string::npos);

        for (int fd : held) ::close(fd);
        CHILD_CHECK(dictations.save(someDictation(), error) && !error);
        return 0;
    }));
}

}  // namespace pendingSavesTests
