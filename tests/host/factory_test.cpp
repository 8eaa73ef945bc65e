/*
 * Checks the plug-in factory from the host's side: its identifiers, the records it fills in, the
 * interfaces it answers for and the units it creates. The fixture gives each test a new factory
 * and requires that exactly one reference is left at the end, so a test must drop each one it
 * gains. Identifiers are compared as hex text, with stored() turning the written notation into the
 * platform's byte order. Records and output pointers start with junk, so that a clearing or an
 * untouched field can be seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "host/minimal_host.hpp"
#include "host/product.hpp"
#include "support/threads.hpp"

namespace {

// The identifiers in the usual notation, which Linux hosts store byte for byte.
struct KnownId {
    // A reference to the program's own constant, so the table checks the very bytes the factory
    // compares and hands out.
    const mv::Id& id;
    const char* bytes;
};

// The class records are checked against knownIds[10], the last row, so a new row must go after it
// or that index must change too.
const KnownId knownIds[] = {
    {mv::rootID, "0000000000000000C000000000000046"},
    {mv::factoryID, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
    {mv::factory2ID, "0007B650F24B4C0BA464EDB9F00B2ABB"},
    {mv::baseID, "22888DDB156E45AE8358B34808190625"},
    {mv::componentID, "E831FF31F2D54301928EBBEE25697802"},
    {mv::processorID, "42043F99B7DA453CA569E79D9AAEC33D"},
    {mv::controllerID, "DCD7BBE37742448DA874AACC979C759E"},
    {mv::clockID, "2A654303EF764E3D95B5FE83730EF6D0"},
    {mv::viewID, "5BC32507D06049EAA6151B522B755B29"},
    {mv::handler2ID, "F040B4B3A36045ECABCDC045B4D5A2CC"},
    {mv::cid, "9265704C544C4581B19A65700189D336"},
};

// Reads exactly 16 bytes, because an identifier may contain zeros and has no terminator. The cast
// to unsigned char matters for bytes from 0x80 up: a negative char would widen to FFFFFFC0 where
// C0 is meant.
std::string hex(const char* bytes) {
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02X", unsigned(static_cast<unsigned char>(bytes[i])));
        out += two;
    }
    return out;
}

// The bytes of an identifier as this system's hosts store it: on Windows in
// the COM order, the first word and the next two half-words reversed.
std::string stored(const char* notation) {
    std::string s = notation;
#ifdef _WIN32
    // Offsets count hex characters, two for each byte, and the swaps move whole pairs. The first
    // group, 9265704C, swaps its outer pairs and then its inner ones to become 4C706592. The last
    // eight bytes keep their order.
    for (auto [at, bytes] : {std::pair{0, 4}, {8, 2}, {12, 2}})
        for (int i = 0; i < bytes / 2; ++i)
            std::swap_ranges(s.begin() + at + 2 * i, s.begin() + at + 2 * i + 2,
                             s.begin() + at + 2 * (bytes - 1 - i));
#endif
    return s;
}

using testing_support::settledThreads;

// Every byte after the text's terminator is zero.
template <size_t N> void expectText(const char (&field)[N], const char* text) {
    EXPECT_STREQ(field, text);
    // Begins at the terminator itself. A failed ASSERT here leaves only this helper, so the
    // calling test goes on with its next check.
    for (size_t i = std::strlen(text); i < N; ++i)
        ASSERT_EQ(field[i], 0) << text << " at " << i;
}

// The destructor runs after the test body and drops the reference the factory was made with. A
// result other than 0 means the test or the factory lost count.
struct FactoryTest : testing::Test {
    ~FactoryTest() override { EXPECT_EQ(factory->dropRef(), 0u); }
    tlvst::Product* factory = new tlvst::Product();
};

TEST(Identifiers, MatchTheHostsByteOrder) {
    for (const KnownId& known : knownIds)
        EXPECT_EQ(hex(known.id), stored(known.bytes));
#ifdef _WIN32
    // Written out in full, so the expected value does not depend on stored() being right.
    EXPECT_EQ(hex(mv::cid), "4C7065924C548145B19A65700189D336");
#endif
}

TEST_F(FactoryTest, VendorRecordIsZeroedThenFilled) {
    mv::Vendor info;
    // The junk has to disappear even behind the short texts, which shows that the whole record is
    // cleared and not just the characters in use.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(factory->vendor(&info), mv::kResultOk);
    expectText(info.vendor, "MIRL");
    expectText(info.url, "");
    expectText(info.email, "");
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(factory->vendor(nullptr), mv::kInvalidArgument);
}

TEST_F(FactoryTest, ClassRecordsAreZeroedThenFilled) {
    EXPECT_EQ(factory->classes(), 1);

    mv::Class info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(factory->info(0, &info), mv::kResultOk);
    EXPECT_EQ(hex(info.cid), stored(knownIds[10].bytes));
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    expectText(info.category, "Audio Module Class");
    expectText(info.name, "MIRL TESK 1.0");

    mv::Class2 info2;
    std::memset(&info2, 0xAB, sizeof info2);
    ASSERT_EQ(factory->info2(0, &info2), mv::kResultOk);
    EXPECT_EQ(hex(info2.cid), stored(knownIds[10].bytes));
    EXPECT_EQ(info2.cardinality, 0x7FFFFFFF);
    expectText(info2.category, "Audio Module Class");
    expectText(info2.name, "MIRL TESK 1.0");
    EXPECT_EQ(info2.classFlags, 0u);
    expectText(info2.subCategories, "Instrument|Sampler");
    expectText(info2.vendor, "MIRL");
    expectText(info2.version, "1.0");
    expectText(info2.sdkVersion, "VST 3.7");
}

// Index 1 equals the class count and is the first one out of range. The records are compared byte
// by byte, padding included, so even a clearing before the refusal would be noticed.
TEST_F(FactoryTest, OtherIndicesLeaveRecordsUntouched) {
    for (int32_t index : {1, -1, 2}) {
        mv::Class info;
        mv::Class2 info2;
        std::memset(&info, 0xAB, sizeof info);
        std::memset(&info2, 0xAB, sizeof info2);
        EXPECT_EQ(factory->info(index, &info), mv::kInvalidArgument);
        EXPECT_EQ(factory->info2(index, &info2), mv::kInvalidArgument);
        const auto* a = reinterpret_cast<const unsigned char*>(&info);
        const auto* b = reinterpret_cast<const unsigned char*>(&info2);
        for (size_t i = 0; i < sizeof info; ++i)
            ASSERT_EQ(a[i], 0xAB);
        for (size_t i = 0; i < sizeof info2; ++i)
            ASSERT_EQ(b[i], 0xAB);
    }
    // Index 0 is valid, so the refusal here is due to the null pointer alone.
    EXPECT_EQ(factory->info(0, nullptr), mv::kInvalidArgument);
    EXPECT_EQ(factory->info2(0, nullptr), mv::kInvalidArgument);
}

// Each successful query adds a reference: one for the root and two in the loop bring the count
// from 1 to 4, and three drops bring it back. All three answers must be the same pointer. Refused
// queries add nothing.
TEST_F(FactoryTest, QueryAnswersForTheFactoryInterfacesOnly) {
    void* root = nullptr;
    ASSERT_EQ(factory->query(mv::rootID, &root), mv::kResultOk);
    EXPECT_EQ(factory->refCount.load(), 2);
    for (const mv::Id* iid : {&mv::factoryID, &mv::factory2ID}) {
        void* out = nullptr;
        ASSERT_EQ(factory->query(*iid, &out), mv::kResultOk);
        EXPECT_EQ(out, root);
    }
    EXPECT_EQ(factory->refCount.load(), 4);
    factory->dropRef();
    factory->dropRef();
    factory->dropRef();

    // Points at itself just to be non-null, so that a refused query is seen to clear it.
    void* out = &out;
    EXPECT_EQ(factory->query(mv::componentID, &out), mv::kNoInterface);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(factory->query(nullptr, &out), mv::kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->query(nullptr, nullptr), mv::kInvalidArgument);
    EXPECT_EQ(factory->query(mv::rootID, nullptr), mv::kInvalidArgument);
    EXPECT_EQ(factory->refCount.load(), 1);
}

TEST_F(FactoryTest, CreateHandsOutEveryFaceOfAFreshUnit) {
    struct Face {
        const mv::Id& iid;
        // Turns the untyped result back into the unit. A void pointer must first be cast to the
        // very base it came from, since the bases of one object can lie at different addresses.
        // The root and base identifiers are answered with the Component face.
        tlvst::Unit* (*unit)(void*);
    };
    const Face faces[] = {
        {mv::componentID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::Component*>(p)); }},
        {mv::rootID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::Component*>(p)); }},
        {mv::baseID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::Component*>(p)); }},
        {mv::processorID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::Processor*>(p)); }},
        {mv::controllerID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::Controller*>(p)); }},
        {mv::clockID,
         [](void* p) { return static_cast<tlvst::Unit*>(static_cast<mv::ClockRequest*>(p)); }},
    };
    for (const Face& face : faces) {
        void* out = nullptr;
        ASSERT_EQ(factory->create(mv::cid, face.iid, &out), mv::kResultOk) << hex(face.iid);
        ASSERT_NE(out, nullptr);
        tlvst::Unit* unit = face.unit(out);
        // Creation leaves a single reference, which belongs to the caller; asking for an interface
        // must not leave a second one behind.
        EXPECT_EQ(unit->refCount.load(), 1);
        EXPECT_EQ(unit->componentHandler, nullptr);
        EXPECT_FALSE(unit->initialized);
        EXPECT_TRUE(unit->outputActive.load());
        EXPECT_TRUE(unit->eventsActive.load());
        EXPECT_TRUE(unit->engine.patch.followHost); // plug-in form follows the host tempo
        // Going through Component names one path to the Object base. The 0 confirms that no other
        // reference was outstanding.
        EXPECT_EQ(static_cast<mv::Object*>(static_cast<mv::Component*>(unit))->dropRef(), 0u);
    }
}

TEST_F(FactoryTest, CreateRefusesOtherClassesAndInterfaces) {
    // Counted before the first creation, as the level to which the threads must return after each
    // refused interface.
    const int before = settledThreads(1);
    char wrong[16];
    std::memcpy(wrong, mv::cid.bytes, 16);
    // One flipped bit in the last byte is enough to be a different class, so all 16 bytes must
    // take part in the comparison.
    wrong[15] ^= 1;
    for (const char* cid : {static_cast<const char*>(wrong), static_cast<const char*>(nullptr),
                            static_cast<const char*>(mv::componentID)}) {
        void* out = &out;
        // An unknown class gives kResultFalse, whereas a known class with an unsupported interface
        // gives kNoInterface. Both clear the output pointer.
        EXPECT_EQ(factory->create(cid, mv::componentID, &out), mv::kResultFalse);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(factory->create(mv::cid, mv::componentID, nullptr), mv::kInvalidArgument);

    // A fresh unit is made and freed again: its worker thread is gone afterwards.
    for (const char* iid :
         {static_cast<const char*>(mv::factoryID), static_cast<const char*>(mv::viewID),
          static_cast<const char*>(mv::handler2ID), static_cast<const char*>(nullptr)}) {
        void* out = &out;
        EXPECT_EQ(factory->create(mv::cid, iid, &out), mv::kNoInterface);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(settledThreads(before), before);
    }
}

// Dropping the last reference to one factory must leave the other usable, so they cannot share a
// count or an instance.
TEST(Factories, AreIndependent) {
    auto* a = new tlvst::Product();
    auto* b = new tlvst::Product();
    EXPECT_EQ(a->refCount.load(), 1);
    EXPECT_EQ(b->refCount.load(), 1);
    EXPECT_EQ(a->dropRef(), 0u);
    EXPECT_EQ(b->classes(), 1);
    EXPECT_EQ(b->dropRef(), 0u);
}

} // namespace
