#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/minimal_host.hpp"

namespace {

using host::UnitRef;

TEST(Unit, FacesShareOneObjectAndOneCount) {
    UnitRef unit;
    void* component = nullptr;
    void* processor = nullptr;
    void* controller = nullptr;
    void* clock = nullptr;
    ASSERT_EQ(unit->query(mv::componentID, &component), mv::kResultOk);
    ASSERT_EQ(unit->query(mv::processorID, &processor), mv::kResultOk);
    ASSERT_EQ(unit->query(mv::controllerID, &controller), mv::kResultOk);
    ASSERT_EQ(unit->query(mv::clockID, &clock), mv::kResultOk);
    EXPECT_EQ(component, static_cast<mv::Component*>(unit.unit));
    EXPECT_EQ(processor, static_cast<mv::Processor*>(unit.unit));
    EXPECT_EQ(controller, static_cast<mv::Controller*>(unit.unit));
    EXPECT_EQ(clock, static_cast<mv::ClockRequest*>(unit.unit));
    EXPECT_EQ(unit->refCount.load(), 5);

    // Any face answers for every other one.
    auto* fromProcessor = static_cast<mv::Processor*>(processor);
    void* back = nullptr;
    ASSERT_EQ(fromProcessor->query(mv::rootID, &back), mv::kResultOk);
    EXPECT_EQ(back, component);
    ASSERT_EQ(fromProcessor->query(mv::baseID, &back), mv::kResultOk);
    EXPECT_EQ(back, component);
    EXPECT_EQ(unit->refCount.load(), 7);

    for (void* face : {component, component, component})
        static_cast<mv::Component*>(face)->dropRef();
    static_cast<mv::Processor*>(processor)->dropRef();
    static_cast<mv::Controller*>(controller)->dropRef();
    EXPECT_EQ(static_cast<mv::ClockRequest*>(clock)->dropRef(), 1u);
}

TEST(Unit, QueryRefusesEverythingElse) {
    UnitRef unit;
    for (const char* iid :
         {static_cast<const char*>(mv::factoryID), static_cast<const char*>(mv::viewID),
          static_cast<const char*>(mv::handler2ID), static_cast<const char*>(nullptr)}) {
        void* out = &out;
        EXPECT_EQ(unit->query(iid, &out), mv::kNoInterface);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(unit->query(iid, nullptr), mv::kInvalidArgument);
    }
    EXPECT_EQ(unit->query(mv::componentID, nullptr), mv::kInvalidArgument);
    EXPECT_EQ(unit->refCount.load(), 1);
}

TEST(Unit, InitializesOnceUntilTerminated) {
    UnitRef unit;
    mv::Controller* controller = unit.unit;
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(unit->init(nullptr), mv::kResultOk);
        EXPECT_EQ(unit->init(nullptr), mv::kResultFalse);
        EXPECT_EQ(controller->init(nullptr), mv::kResultFalse); // the same object
        unit->engine.preview.store(true);
        EXPECT_EQ(unit->terminate(), mv::kResultOk);
        EXPECT_FALSE(unit->initialized);
        EXPECT_FALSE(unit->engine.preview.load());
    }
}

TEST(Unit, TerminateAndDestructionReleaseTheHandler) {
    host::Handler handler(false);
    {
        UnitRef unit;
        unit->handler(&handler);
        EXPECT_EQ(handler.refs, 2);
        unit->terminate();
        EXPECT_EQ(handler.refs, 1);
        EXPECT_EQ(unit->componentHandler, nullptr);
        unit->handler(&handler);
    }
    EXPECT_EQ(handler.refs, 1);
}

TEST(Unit, HasNoSeparateControllerClass) {
    UnitRef unit;
    char cid[16];
    std::memset(cid, 0x5A, sizeof cid);
    EXPECT_EQ(unit->controlID(cid), mv::kResultFalse);
    for (char c : cid)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(unit->controlID(nullptr), mv::kResultFalse);
    EXPECT_EQ(unit->ioMode(1), mv::kResultOk);
    mv::Route in{}, out{};
    EXPECT_EQ(unit->routing(&in, &out), mv::kNotImplemented);
}

TEST(Unit, HasOneStereoOutputAndOneEventInput) {
    UnitRef unit;
    struct Row {
        int32_t mediaType, direction, count;
    };
    for (Row row : {Row{mv::kAudio, mv::kOutput, 1}, Row{mv::kEvent, mv::kInput, 1},
                    Row{mv::kAudio, mv::kInput, 0}, Row{mv::kEvent, mv::kOutput, 0},
                    Row{2, mv::kInput, 0}, Row{mv::kAudio, 2, 0}})
        EXPECT_EQ(unit->busCount(row.mediaType, row.direction), row.count)
            << row.mediaType << " " << row.direction;

    struct Info {
        int32_t mediaType, direction;
        const char* name;
        int32_t channels;
    };
    for (Info info : {Info{mv::kAudio, mv::kOutput, "MIRL TESK 1.0 Stereo", 2},
                      Info{mv::kEvent, mv::kInput, "MIDI In", 16}}) {
        mv::Bus bus;
        std::memset(&bus, 0xAB, sizeof bus);
        ASSERT_EQ(unit->busInfo(info.mediaType, info.direction, 0, &bus), mv::kResultOk);
        EXPECT_EQ(bus.mediaType, info.mediaType);
        EXPECT_EQ(bus.direction, info.direction);
        EXPECT_EQ(bus.channelCount, info.channels);
        EXPECT_EQ(host::narrowed(bus.name), info.name);
        for (size_t i = std::strlen(info.name); i < 128; ++i)
            ASSERT_EQ(bus.name[i], 0);
        EXPECT_EQ(bus.busType, mv::kMain);
        EXPECT_EQ(bus.flags, mv::kDefaultActive);
    }

    mv::Bus bus;
    EXPECT_EQ(unit->busInfo(mv::kAudio, mv::kInput, 0, &bus), mv::kInvalidArgument);
    EXPECT_EQ(unit->busInfo(mv::kAudio, mv::kOutput, 1, &bus), mv::kInvalidArgument);
    EXPECT_EQ(unit->busInfo(mv::kEvent, mv::kOutput, 0, &bus), mv::kInvalidArgument);
    EXPECT_EQ(unit->busInfo(mv::kAudio, mv::kOutput, 0, nullptr), mv::kInvalidArgument);
}

TEST(Unit, BusActivationSwitchesOutputAndEvents) {
    UnitRef unit;
    ASSERT_EQ(unit->activateBus(mv::kEvent, mv::kInput, 0, 0), mv::kResultOk);
    EXPECT_FALSE(unit->eventsActive.load());
    EXPECT_TRUE(unit->engine.resync.load()); // held notes are forgotten
    unit->engine.resync.store(false);
    ASSERT_EQ(unit->activateBus(mv::kEvent, mv::kInput, 0, 1), mv::kResultOk);
    EXPECT_TRUE(unit->eventsActive.load());
    EXPECT_FALSE(unit->engine.resync.load());

    ASSERT_EQ(unit->activateBus(mv::kAudio, mv::kOutput, 0, 0), mv::kResultOk);
    EXPECT_FALSE(unit->outputActive.load());
    ASSERT_EQ(unit->activateBus(mv::kAudio, mv::kOutput, 0, 1), mv::kResultOk);
    EXPECT_TRUE(unit->outputActive.load());

    EXPECT_EQ(unit->activateBus(mv::kAudio, mv::kInput, 0, 1), mv::kInvalidArgument);
    EXPECT_EQ(unit->activateBus(mv::kEvent, mv::kInput, 1, 0), mv::kInvalidArgument);
    EXPECT_TRUE(unit->eventsActive.load());
}

TEST(Unit, ActivationAndProcessingResetThePlayer) {
    UnitRef unit;
    tl::Engine& engine = unit->engine;
    auto dirtyPlayer = [&] {
        engine.cursor = 99;
        engine.heldCount = 2;
        engine.held[60] = true;
    };
    auto reset = [&] { return engine.cursor == 0 && engine.heldCount == 0 && !engine.held[60]; };

    for (int cycle = 0; cycle < 3; ++cycle) {
        dirtyPlayer();
        engine.preview.store(true);
        EXPECT_EQ(unit->activate(1), mv::kResultOk);
        EXPECT_TRUE(reset());
        EXPECT_TRUE(engine.preview.load());
        dirtyPlayer();
        EXPECT_EQ(unit->run(1), mv::kResultOk);
        EXPECT_TRUE(reset());
        dirtyPlayer();
        EXPECT_EQ(unit->run(0), mv::kResultOk);
        EXPECT_TRUE(reset());
        dirtyPlayer();
        EXPECT_EQ(unit->activate(0), mv::kResultOk);
        EXPECT_TRUE(reset());
        EXPECT_FALSE(engine.preview.load());
    }
}

TEST(Unit, ProcessesInAnyLifecycleOrder) {
    // Hosts differ: processing before activation, activating twice, and
    // releasing an instance that is still active and processing.
    UnitRef unit;
    host::Block block(64);
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(unit->activate(1), mv::kResultOk);
    EXPECT_EQ(unit->activate(1), mv::kResultOk);
    EXPECT_EQ(unit->run(1), mv::kResultOk);
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(block.written(), 128u);
    EXPECT_EQ(unit->init(nullptr), mv::kResultOk); // initialized late
}

TEST(Processor, AcceptsOnlyOneStereoOutput) {
    UnitRef unit;
    mv::Speakers stereo[2] = {mv::kStereo, mv::kStereo};
    mv::Speakers mono = 0x1;
    mv::Speakers surround = 0x3F;
    EXPECT_EQ(unit->layout(nullptr, 0, stereo, 1), mv::kResultOk);
    EXPECT_EQ(unit->layout(stereo, 1, stereo, 1), mv::kResultFalse);
    EXPECT_EQ(unit->layout(nullptr, 0, stereo, 2), mv::kResultFalse);
    EXPECT_EQ(unit->layout(nullptr, 0, nullptr, 1), mv::kResultFalse);
    EXPECT_EQ(unit->layout(nullptr, 0, stereo, 0), mv::kResultFalse);
    EXPECT_EQ(unit->layout(nullptr, 0, &mono, 1), mv::kResultFalse);
    EXPECT_EQ(unit->layout(nullptr, 0, &surround, 1), mv::kResultFalse);

    mv::Speakers out = 0;
    EXPECT_EQ(unit->speakers(mv::kOutput, 0, &out), mv::kResultOk);
    EXPECT_EQ(out, mv::kStereo);
    EXPECT_EQ(unit->speakers(mv::kInput, 0, &out), mv::kInvalidArgument);
    EXPECT_EQ(unit->speakers(mv::kOutput, 1, &out), mv::kInvalidArgument);
    EXPECT_EQ(unit->speakers(mv::kOutput, 0, nullptr), mv::kInvalidArgument);
}

TEST(Processor, ReportsItsFixedProperties) {
    UnitRef unit;
    EXPECT_EQ(unit->supports(mv::kSample32), mv::kResultTrue);
    EXPECT_EQ(unit->supports(mv::kSample64), mv::kResultTrue);
    EXPECT_EQ(unit->supports(2), mv::kResultFalse);
    EXPECT_EQ(unit->supports(-1), mv::kResultFalse);
    EXPECT_EQ(unit->latency(), 0u);
    EXPECT_EQ(unit->tail(), 4096u);
    EXPECT_EQ(unit->needs(), 0x444u);
}

TEST(Processor, SetupAcceptsRatesFrom8To768Kilohertz) {
    UnitRef unit;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double rate;
        int32_t size, maxBlock;
        mv::Result result;
    };
    const Row rows[] = {
        {44100, mv::kSample64, 512, mv::kResultOk},
        {8000, mv::kSample32, 0, mv::kResultOk},
        {768000, mv::kSample32, 64, mv::kResultOk},
        {7999, mv::kSample32, 64, mv::kInvalidArgument},
        {768001, mv::kSample32, 64, mv::kInvalidArgument},
        {nan, mv::kSample32, 64, mv::kInvalidArgument},
        {48000, 2, 64, mv::kInvalidArgument},
        {48000, -1, 64, mv::kInvalidArgument},
        {48000, mv::kSample32, -1, mv::kInvalidArgument},
    };
    EXPECT_EQ(unit->engine.sampleRate, 48000);
    double inForce = 48000;
    for (const Row& row : rows) {
        mv::Setup setup{0, row.size, row.maxBlock, row.rate};
        EXPECT_EQ(unit->setup(&setup), row.result) << row.rate;
        if (row.result == mv::kResultOk) inForce = row.rate;
        EXPECT_EQ(unit->engine.sampleRate, inForce);
    }
    EXPECT_EQ(unit->setup(nullptr), mv::kInvalidArgument);
}

} // namespace
