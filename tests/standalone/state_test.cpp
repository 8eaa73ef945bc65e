// The program's state file: where it lives, what is written when, and what
// happens to a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/probe.hpp"
#include "standalone/state.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a folder of its own under the temporary directory, named by process id and test
// name, so that runs side by side do not meet. SetUp removes what an earlier process with the same
// id may have left. `file` is only a path: nothing exists there until a test or a StateFile writes
// it.
class State : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("tesk-state-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "last.xtl";
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder, file;
};

TEST_F(State, LivesUnderXdgStateHomeElseUnderHome) {
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string keepState = oldState ? oldState : "", keepHome = oldHome ? oldHome : "";
    setenv("HOME", "/home/ann", 1);
    setenv("XDG_STATE_HOME", "/var/ann", 1);
    EXPECT_EQ(tesk::defaultStatePath(), "/var/ann/mirl-tesk/last.xtl");
    setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(tesk::defaultStatePath(), "/home/ann/.local/state/mirl-tesk/last.xtl");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(tesk::defaultStatePath(), "/home/ann/.local/state/mirl-tesk/last.xtl");
    unsetenv("HOME");
    EXPECT_EQ(tesk::defaultStatePath(), std::nullopt);
    EXPECT_EQ(tesk::noStatePath(), "no state file can be named: XDG_STATE_HOME is not set and "
                                   "HOME is not set (each must be an absolute path); give --state "
                                   "FILE");
    setenv("HOME", "ann", 1);
    EXPECT_EQ(tesk::defaultStatePath(), std::nullopt);
    EXPECT_NE(tesk::noStatePath().find("HOME is the relative path 'ann'"), std::string::npos);
    oldHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
    if (oldState) setenv("XDG_STATE_HOME", keepState.c_str(), 1);
}

TEST_F(State, WritesOnceAChangeSettlesAndRestoresIt) {
    const fs::path own = folder / "made" / "here" / "last.xtl";
    tl::Engine engine(true);
    // With true, the missing folders "made" and "here" are created on the first write, and the
    // innermost is open to its owner only, as checked below. The tests that pass false get no
    // folders made.
    tesk::StateFile state(own.string(), true);
    EXPECT_EQ(state.restore(engine), std::nullopt); // no file yet: nothing to say
    ASSERT_TRUE(tl::settle(engine));
    EXPECT_EQ(state.poll(engine), std::nullopt); // the first render is a change to keep
    state.settle();                              // written on a thread of its own
    ASSERT_TRUE(fs::exists(own));
    EXPECT_EQ(fs::status(own.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string first = text(own);

    // A slider on the move is not saved until it holds still for one poll.
    engine.mix.store(0.25);
    // This poll sees 0.25 for the first time and only notes it. By the next poll the mix is 0.3,
    // so the wait starts over; the poll after that finds 0.3 again and writes.
    EXPECT_EQ(state.poll(engine), std::nullopt);
    state.settle();
    EXPECT_EQ(text(own), first);
    engine.mix.store(0.3);
    state.poll(engine);
    state.settle();
    EXPECT_EQ(text(own), first);
    state.poll(engine);
    state.settle();
    const std::string mixed = text(own);
    EXPECT_NE(mixed, first);

    // A patch edit is saved once its render is done.
    engine.change([](tl::Patch& p, tl::SourceRef&) { p.seed = 4242; }, true);
    ASSERT_TRUE(tl::settle(engine));
    state.poll(engine);
    state.settle();
    const std::string edited = text(own);
    EXPECT_NE(edited, mixed);
    state.poll(engine);
    state.settle();
    EXPECT_EQ(text(own), edited);
    for (const auto& entry : fs::directory_iterator(own.parent_path()))
        EXPECT_EQ(entry.path().filename(), "last.xtl"); // no temporary file left

    tl::Engine next(true);
    tesk::StateFile again(own.string(), true);
    EXPECT_EQ(again.restore(next), std::nullopt);
    EXPECT_EQ(next.snapshot().patch.seed, 4242u);
    EXPECT_DOUBLE_EQ(next.mix.load(), 0.3);
    // Restored is already saved: nothing is written until something changes.
    fs::remove(own);
    again.poll(next);
    again.settle();
    EXPECT_FALSE(fs::exists(own));
    // Unlike poll, save writes without waiting for a change. The bytes equal the earlier file, so
    // nothing was lost on the way through the second engine.
    EXPECT_EQ(again.save(next), std::nullopt);
    EXPECT_EQ(text(own), edited);
}

TEST_F(State, DamagedFileIsSetAsideUnderAFreeName) {
    std::ofstream(file) << "damaged once";
    std::ofstream(file.string() + ".damaged") << "damaged before";
    tl::Engine engine(true);
    // Taken before restore, to show that a damaged file leaves the engine's patch as it was.
    const tl::Patch defaults = engine.snapshot().patch;
    tesk::StateFile state(file.string(), false);
    const auto told = state.restore(engine);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->said, tesk::Said::stateSetAside);
    EXPECT_NE(told->detail.find("set aside as " + file.string() + ".2.damaged"), std::string::npos)
        << told->detail;
    EXPECT_EQ(text(file.string() + ".2.damaged"), "damaged once");
    EXPECT_EQ(text(file.string() + ".damaged"), "damaged before");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(engine.snapshot().patch.seed, defaults.seed);
    // Once the damaged file is moved away its path is free, so this run may still save there.
    EXPECT_TRUE(state.writes());
}

// Through a link, the damaged file is set aside beside itself, the link stays
// and the next save recreates the file it names.
TEST_F(State, ADamagedFileThroughALinkIsSetAsideAndTheLinkKept) {
    fs::create_directory(folder / "dotfiles");
    const fs::path real = folder / "dotfiles" / "tesk.xtl";
    std::ofstream(real) << "damaged";
    fs::create_symlink("dotfiles/tesk.xtl", file);
    tl::Engine engine(true);
    tesk::StateFile state(file.string(), false);
    const auto told = state.restore(engine);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->said, tesk::Said::stateSetAside);
    EXPECT_EQ(text(real.string() + ".damaged"), "damaged");
    EXPECT_TRUE(fs::is_symlink(file));
    ASSERT_TRUE(tl::settle(engine));
    EXPECT_EQ(state.save(engine), std::nullopt);
    EXPECT_GT(text(real).size(), 100u);
}

TEST_F(State, TruncatedFileIsDamagedToo) {
    {
        tl::Engine engine(true);
        tesk::StateFile state(file.string(), false);
        ASSERT_EQ(state.save(engine), std::nullopt);
    }
    // One missing byte at the very end is enough for the file to count as damaged.
    fs::resize_file(file, fs::file_size(file) - 1);
    tl::Engine engine(true);
    tesk::StateFile state(file.string(), false);
    EXPECT_TRUE(state.restore(engine));
    EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
}

TEST_F(State, AFileThatCannotBeReadIsLeftAloneAndNeverOverwritten) {
    fs::create_directory(file); // a folder is no regular file; it is not damaged data
    tl::Engine engine(true);
    tesk::StateFile state(file.string(), false);
    const auto told = state.restore(engine);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->said, tesk::Said::stateIrregular);
    EXPECT_NE(told->detail.find("this run saves nothing"), std::string::npos) << told->detail;
    EXPECT_FALSE(state.writes());
    // No failure is reported although nothing is written: restore already told the user, and
    // writes() holds the answer from then on.
    EXPECT_EQ(state.save(engine), std::nullopt);
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(State, AWriteFromTheTimerThatFailsIsToldByALaterPollWithItsReason) {
    const fs::path nowhere = folder / "missing" / "last.xtl";
    tl::Engine engine(true);
    tesk::StateFile state(nowhere.string(), false);
    EXPECT_EQ(state.restore(engine), std::nullopt);
    ASSERT_TRUE(tl::settle(engine));
    EXPECT_EQ(state.poll(engine), std::nullopt); // the write starts
    // The write runs on its own thread, so the poll that starts it cannot know its outcome.
    // Waiting here makes sure the next poll finds the result, which it hands over once; the poll
    // after that is silent.
    state.settle();
    const auto told = state.poll(engine);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->said, tesk::Said::stateNotSaved);
    EXPECT_EQ(told->detail, "The state could not be saved to " + nowhere.string() +
                                " (No such file or directory).");
    EXPECT_EQ(state.poll(engine), std::nullopt);
}

// Told once from the timer until a write succeeds; the one at exit always,
// since the program's status says it.
TEST_F(State, AFailedWriteIsToldOnceUntilOneSucceedsAndAlwaysAtExit) {
    const fs::path nowhere = folder / "missing" / "last.xtl"; // not ours: no folders are made
    tl::Engine engine(true);
    tesk::StateFile state(nowhere.string(), false);
    const auto first = state.save(engine);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->said, tesk::Said::stateNotSaved);
    EXPECT_NE(first->detail.find(nowhere.string()), std::string::npos);
    EXPECT_EQ(first->brief(),
              "State not saved (No such file or directory). The next change tries again.");
    engine.mix.exchange(0.25);
    EXPECT_EQ(state.poll(engine), std::nullopt); // moved
    EXPECT_EQ(state.poll(engine), std::nullopt); // held still: written
    state.settle();
    EXPECT_EQ(state.poll(engine), std::nullopt); // failed again, told already
    EXPECT_TRUE(state.save(engine));
    fs::create_directory(nowhere.parent_path());
    EXPECT_EQ(state.save(engine), std::nullopt);
    EXPECT_TRUE(fs::exists(nowhere));
    fs::remove_all(nowhere.parent_path());
    EXPECT_TRUE(state.save(engine));
}

// A state file kept elsewhere through a link (dotfiles) is written where the link points.
TEST_F(State, ALinkedStateFileIsWrittenThroughItsLink) {
    fs::create_directory(folder / "dotfiles");
    const fs::path real = folder / "dotfiles" / "tesk.xtl";
    fs::create_symlink("dotfiles/tesk.xtl", file); // dangling until the first save
    tl::Engine engine(true);
    tesk::StateFile state(file.string(), false);
    EXPECT_EQ(state.restore(engine), std::nullopt);
    ASSERT_TRUE(tl::settle(engine));
    EXPECT_EQ(state.save(engine), std::nullopt);
    const std::string first = text(real);
    EXPECT_GT(first.size(), 100u);
    engine.mix.exchange(0.25);
    EXPECT_EQ(state.save(engine), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_NE(text(real), first);
    EXPECT_EQ(text(file), text(real));
}

} // namespace
