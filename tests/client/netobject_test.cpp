/*
 * Exercises reference counting, run-time kinds, serializer dispatch and live-object counts on
 * frames and messages. Objects start with one reference, so tests holding raw pointers end them
 * with Release, while VideoFramePtr does so by itself. RecordingFactory stands behind the fabric
 * in the dispatch test and remembers which operation an object asked for. The counting tests read
 * process-wide totals through LiveCount, so they compare with a baseline taken first, and
 * NetObjCounter::Use has to be set again after a test clears it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "client/msg.h"
#include "client/netobjfabric.h"
#include "processglobals/net_obj_counter.h"
#include "misc/base/transport_error.h"
#include "filesystem/reading/videoframeex.h"

namespace {

// Live count of one kind from the counters' text ("Msg: 3(max: ...").
int64_t LiveCount(const std::string& kind) {
    const std::string text = NetObjCounter::ToString("\n");
    // The line start and the colon pin down the whole name, so "VideoFrame" does not pick up the
    // "VideoFrameEx" line. The second group holds the number.
    const std::regex pattern("(^|\n)" + kind + ": (-?[0-9]+)\\(");
    std::smatch match;
    // A kind with no line in the text counts as 0. The match points into text, which therefore has
    // to be a named local that outlives the search.
    return std::regex_search(text, match, pattern) ? std::stoll(match[2]) : 0;
}

TEST(NetObject, NewObjectHoldsOneReference) {
    Msg* msg = new Msg("EV", "1", "SET");
    EXPECT_EQ(msg->RefCount(), 1);
    msg->AddRef();
    EXPECT_FALSE(msg->Release());
    // This Release drops the last reference and returns true, so msg must not be used after it.
    EXPECT_TRUE(msg->Release());
}

TEST(NetObject, ReleaseVideoFrameOfNullIsFalse) {
    EXPECT_FALSE(ReleaseVideoFrame(nullptr));
    EXPECT_TRUE(ReleaseVideoFrame(new VideoFrame("", 0)));
}

TEST(NetObject, KindTestFollowsTheClassTree) {
    struct Row {
        CNetObject* object;
        int32_t type;
        std::vector<int32_t> kinds;
    };
    // Each kinds list holds the object's own type, its base types and 13, which all five share.
    // VideoFrameEx answers to 0 for itself, to 1 as a VideoFrame, and to 13.
    std::vector<Row> rows{
        {new VideoFrame("", 0), 1, {1, 13}},
        {new VideoFrameEx("", 0), 0, {0, 1, 13}},
        {new Msg("", "", ""), 5, {5, 13}},
        {new Event("", "", ""), 4, {4, 5, 13}},
        {new React("", "", ""), 3, {3, 5, 13}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(static_cast<INetObject*>(row.object)->GetType(), row.type);
        // The range also covers numbers found in no row, such as 2 and 14, which must be answered
        // with false.
        for (int32_t type = 0; type <= 14; ++type) {
            const bool expected = std::find(row.kinds.begin(), row.kinds.end(), type) != row.kinds.end();
            EXPECT_EQ(row.object->IsKindOf(type), expected) << "type " << row.type << " asked " << type;
        }
        row.object->Release();
    }
}

TEST(NetObject, FrameDescriptionIsTypeAndAddress) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    // The address is expected in decimal, as std::to_string prints it, not in hex.
    const std::string expected = "(1) " + std::to_string(reinterpret_cast<uintptr_t>(frame.get()));
    EXPECT_EQ(static_cast<INetObject*>(frame.get())->ToString(), expected);
    EXPECT_EQ(frame->RefCount(), 1);
}

TEST(NetObject, EmptyFabricGivesNoSerializerAndClassTagError) {
    NetObjFabric fabric;
    VideoFramePtr frame = VideoFrame::NewDefault();
    EXPECT_EQ(fabric.MakeNewObject(frame.get()), nullptr);
    boost::system::error_code ec;
    // With nothing registered the failure comes back through ec and a null result, not as an
    // exception.
    EXPECT_EQ(frame->MakeAsyncSerializer(fabric, ec), nullptr);
    EXPECT_EQ(ec.value(), 100011);
    EXPECT_STREQ(ec.category().name(), "misc");
    EXPECT_EQ(ec.message(), "failed to read class tag");
}

class RecordingFactory : public INetObjSerializerFactory {
public:
    SerializerPtr ForVideoFrameEx(SerializerPtr& out, VideoFrameEx*, boost::system::error_code&) override { return Mark(out, "VideoFrameEx"); }
    SerializerPtr ForVideoFrame(SerializerPtr& out, VideoFrame*, boost::system::error_code&) override { return Mark(out, "VideoFrame"); }
    SerializerPtr ForReact(SerializerPtr& out, React*, boost::system::error_code&) override { return Mark(out, "React"); }
    SerializerPtr ForEvent(SerializerPtr& out, Event*, boost::system::error_code&) override { return Mark(out, "Event"); }
    SerializerPtr ForMsg(SerializerPtr& out, Msg*, boost::system::error_code&) override { return Mark(out, "Msg"); }
    std::string m_sLast;

private:
    // Sets out and returns the same pointer, so the non-null check in the dispatch test holds
    // whichever of the two the object passes on.
    SerializerPtr Mark(SerializerPtr& out, const char* which) {
        m_sLast = which;
        out = std::make_shared<Platform::IAsyncSerializer>();
        return out;
    }
};

TEST(NetObject, EachClassAsksItsOwnFactoryOperation) {
    NetObjFabric fabric;
    auto factory = std::make_shared<RecordingFactory>();
    // One factory serves all five types, so m_sLast shows which operation the object itself chose.
    for (int32_t type : {0, 1, 3, 4, 5}) {
        fabric.Register(type, factory);
    }
    struct Row {
        CNetObject* object;
        const char* operation;
    };
    for (const Row& row : {Row{new VideoFrame("", 0), "VideoFrame"}, Row{new VideoFrameEx("", 0), "VideoFrameEx"},
                           Row{new Msg("", "", ""), "Msg"}, Row{new Event("", "", ""), "Event"},
                           Row{new React("", "", ""), "React"}}) {
        boost::system::error_code ec;
        EXPECT_NE(row.object->MakeAsyncSerializer(fabric, ec), nullptr);
        EXPECT_FALSE(ec);
        EXPECT_EQ(factory->m_sLast, row.operation);
        row.object->Release();
    }
}

TEST(NetObjectCounting, EventsAndReactsCountAsMessagesFramesExAsFrames) {
    ASSERT_TRUE(NetObjCounter::Use.load());
    const int64_t msgs = LiveCount("Msg");
    const int64_t events = LiveCount("Event");
    const int64_t frames = LiveCount("VideoFrame");
    const int64_t framesEx = LiveCount("VideoFrameEx");

    Event* event = new Event("EV", "1", "A");
    React* react = new React("R", "1", "A");
    EXPECT_EQ(LiveCount("Msg"), msgs + 2);
    EXPECT_EQ(LiveCount("Event"), events);

    VideoFrameEx* ex = new VideoFrameEx("", 0);
    VideoFramePtr frame = VideoFrame::NewDefault();
    VideoFrame* copy = new VideoFrame(*frame, true);
    // The three are ex, the default frame and its copy.
    EXPECT_EQ(LiveCount("VideoFrame"), frames + 3);
    EXPECT_EQ(LiveCount("VideoFrameEx"), framesEx);

    event->Release();
    react->Release();
    ex->Release();
    copy->Release();
    frame.reset();
    EXPECT_EQ(LiveCount("Msg"), msgs);
    EXPECT_EQ(LiveCount("VideoFrame"), frames);
}

TEST(NetObjectCounting, NothingIsCountedWhileUseIsClear) {
    const int64_t msgs = LiveCount("Msg");
    NetObjCounter::Use = false;
    Msg* msg = new Msg("", "", "");
    EXPECT_EQ(LiveCount("Msg"), msgs);
    // Released while Use is still clear, so the object's whole life falls in the uncounted stretch
    // and the total stays level.
    msg->Release();
    NetObjCounter::Use = true;
    EXPECT_EQ(LiveCount("Msg"), msgs);
}

}  // namespace
