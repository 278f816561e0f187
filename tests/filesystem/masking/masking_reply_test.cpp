// A set or update reply that keeps its boxes as codes reads, prints and travels exactly as the
// message that Write fills with the same map.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/msg.h"
#include "filesystem/masking/exportmaskingmanager.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/maskingreply.h"
#include "masking_test_support.h"
#include "filesystem/masking/maskingtime.h"
#include "misc/files/netstream.h"
#include "misc/time/tss.h"
#include "scoped_tz.h"

namespace {

using maskingtest::Describe;

// Up to 14 objects (indexes past 9 and 10 sort before 2) of up to 1200 boxes (box indexes of one
// to four digits), times that repeat, fall on 0 or far out, and coordinates off the scale.
MaskingTrajectoryMap RandomReplyMap(std::mt19937& random) {
    MaskingTrajectoryMap map;
    const int objects = static_cast<int>(random() % 15);
    for (int i = 0; i < objects; ++i) {
        MaskingTrajectory t;
        switch (random() % 3) {
            case 0: MaskingAlgorithmFilterBluring(2, static_cast<int32_t>(random() % 50)).AssignTo(t.filter); break;
            case 1: MaskingAlgorithmFilterColor(1, static_cast<int32_t>(random())).AssignTo(t.filter); break;
            default: break;
        }
        t.comment = random() % 2 ? "person " + std::to_string(i) : std::string("a<b");
        // About a quarter of the objects draw up to 1199 boxes and the rest at most 24. Zero is
        // possible in both, so an object may carry no boxes.
        const int boxes = static_cast<int>(random() % 4 == 0 ? random() % 1200 : random() % 25);
        for (int b = 0; b < boxes; ++b) {
            // Times other than 0 are 40 ms steps from 1788300000000, the midnight that starts 2
            // September 2026 in Berlin, over about 44 hours.
            const uint64_t time = random() % 50 == 0 ? 0 : 1788300000000ull + (random() % 4000000ull) * 40;
            const double values[] = {0.5, 0.1, 1.0 / 3.0, -0.25, 1.5, 0.005, 0.999, 0.125};
            auto value = [&] { return values[random() % 8]; };
            // A time drawn twice overwrites the earlier box, so the map may end with fewer boxes
            // than were drawn.
            t.boxes[time] = MaskingBox{value(), value(), value(), value()};
        }
        char id[64];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(random()), i);
        map[id] = std::move(t);
    }
    return map;
}

// One reply in two forms: plain has its boxes written as parameters, compact was given the map
// itself. Reading, sending or expanding can change the compact one, so the tests build a new pair
// for each group of checks.
struct Pair {
    boost::intrusive_ptr<Msg> plain;
    boost::intrusive_ptr<MaskingReplyEvent> compact;
};

// The same reply both ways, with parameters after the boxes as the update reply sets them.
Pair MakePair(const MaskingTrajectoryMap& map) {
    Pair pair;
    pair.plain.reset(new Event("CAM", "7", "ARCH_SET_MASKED_AREAS"), false);
    ExportMaskingMsgSerializer::Write(*pair.plain, map, MsgCoordinateScale::Standard());
    pair.plain->SetParam("time1", "02-09-26 00:00:00.000");
    pair.compact.reset(new MaskingReplyEvent(7, "ARCH_SET_MASKED_AREAS"), false);
    pair.compact->SetTrajectories(map, MsgCoordinateScale::Standard());
    pair.compact->SetParam("time1", "02-09-26 00:00:00.000");
    return pair;
}

// Keeps the pairs in a vector instead of a map, so a comparison also fails on a wrong order or a
// name given twice.
std::vector<std::pair<std::string, std::string>> InNameOrder(const Msg& message) {
    std::vector<std::pair<std::string, std::string>> items;
    ForEachParameterInNameOrder(message, [&](const std::string& name, const std::string& value) {
        items.emplace_back(name, value);
    });
    return items;
}

std::string Bytes(const Msg& message, uint16_t format) {
    std::stringbuf buffer;
    Platform::ONetStreamImpl stream(&buffer);
    message.Serialize(stream, format);
    return buffer.str();
}

Msg::ParamMap ReadBack(const std::string& bytes, uint16_t format) {
    std::stringbuf buffer(bytes);
    Platform::INetStream stream(&buffer, nullptr);
    Msg message("", "", "");
    message.Deserialize(stream, format);
    return message.m_parameters;
}

TEST(MaskingReply, ParametersInNameOrderAreThoseOfTheWrittenMessage) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(31);
    for (int round = 0; round < 60; ++round) {
        const MaskingTrajectoryMap map = RandomReplyMap(random);
        Pair pair = MakePair(map);
        std::vector<std::pair<std::string, std::string>> compact;
        pair.compact->ForEachParameterInNameOrder([&](std::string_view name, std::string_view value) {
            compact.emplace_back(std::string(name), std::string(value));
        });
        ASSERT_EQ(compact, InNameOrder(*pair.plain)) << Describe(map);
        // Checked after the walk, so going through the parameters must leave the codes in place.
        // It asks about objects: a map with one object and no boxes still counts as holding boxes.
        EXPECT_EQ(pair.compact->HoldsBoxes(), !map.empty());
    }
}

TEST(MaskingReply, TakeReadsAsTheWrittenMessageReads) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(37);
    for (int round = 0; round < 60; ++round) {
        const MaskingTrajectoryMap map = RandomReplyMap(random);
        Pair pair = MakePair(map);
        // The expected value is what the plain message reads back as, not the map itself, so any
        // change that writing as text makes to a time or coordinate must appear in the compact
        // reply as well.
        const std::string expected = Describe(ExportMaskingMsgSerializer::Take(*pair.plain, MsgCoordinateScale::Standard()));
        EXPECT_EQ(Describe(pair.compact->Take(MsgCoordinateScale::Standard())), expected);
        // Taking empties the reply: time1, which is no box parameter, has to go as well as the
        // codes.
        EXPECT_TRUE(pair.compact->m_parameters.empty());
        EXPECT_FALSE(pair.compact->HoldsBoxes());
    }
}

TEST(MaskingReply, ExpandedAndSentItIsTheWrittenMessage) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(41);
    for (int round = 0; round < 30; ++round) {
        const MaskingTrajectoryMap map = RandomReplyMap(random);
        {
            Pair pair = MakePair(map);
            // The byte forms set the boxes among the parameters before writing them.
            for (uint16_t format : {uint16_t{1}, uint16_t{2}}) {
                // Format 1 goes out while the compact reply still holds codes. That sets the
                // parameters, so format 2 is written from them.
                EXPECT_EQ(ReadBack(Bytes(*pair.compact, format), format), ReadBack(Bytes(*pair.plain, format), format));
            }
            EXPECT_FALSE(pair.compact->HoldsBoxes());
            EXPECT_EQ(pair.compact->m_parameters, pair.plain->m_parameters);
        }
        {
            Pair pair = MakePair(map);
            EXPECT_EQ(pair.compact->ToString(), pair.plain->ToString());
        }
        {
            Pair pair = MakePair(map);
            pair.compact->Expand();
            EXPECT_EQ(pair.compact->m_parameters, pair.plain->m_parameters);
            EXPECT_EQ(pair.compact->ToLine(true, true), pair.plain->ToLine(true, true));
            EXPECT_EQ(pair.compact->GetType(), Event("", "", "").GetType());
        }
    }
}

// The manager's replies kept as codes, expanded, are the replies it sends as plain messages.
TEST(MaskingReply, ManagerRepliesKeptAsCodesAreItsPlainReplies) {
    ScopedTz tz("Europe/Berlin");
    maskingtest::TempFolder folder;
    std::mt19937 random(43);
    // Maps are drawn until one has 12 to 14 objects, so the replies contain the two-digit indexes
    // 10 and 11.
    MaskingTrajectoryMap map;
    while (map.size() < 12) map = RandomReplyMap(random);
    for (auto& [id, trajectory] : map) {
        // With the boxes at time 0 gone, every box lies in the period asked for at the end of the
        // loop below. The iterator moves on through the result of erase, since the erased one is
        // no longer valid.
        for (auto box = trajectory.boxes.begin(); box != trajectory.boxes.end();) {
            box = box->first == 0 ? trajectory.boxes.erase(box) : std::next(box);
        }
    }
    Msg request("CAM", "7", "PUT_MASK");
    ExportMaskingMsgSerializer::Write(request, map, MsgCoordinateScale::Standard());
    const std::string line = request.ToLine(true, true);
    std::vector<ExportMaskingManager::MsgPtr> replies[2];
    for (int compact = 0; compact < 2; ++compact) {
        // Each run has its own volume and manager, so the second finds neither files nor cached
        // masks of the first and both pass through the same states.
        const std::string volume = folder.Volume(compact ? "compact" : "plain");
        ExportMaskingManager manager;
        manager.SetCompactReplies(compact == 1);
        auto keep = [&replies, compact](const ExportMaskingManager::MsgPtr& reply) {
            replies[compact].push_back(reply);
        };
        manager.HandleSetMaskedAreas(volume, line, keep);
        Msg update("CAM", "7", "UPDATE_MASK");
        ExportMaskingMsgSerializer::Write(update, MaskingTrajectoryMap{*map.begin()}, MsgCoordinateScale::Standard());
        manager.HandlePeriodRequest(volume, {volume}, update.ToLine(true, true), keep);
        manager.GetMaskedAreas({volume}, 7, 1788300000000ll, 1788300000000ll + 4000000ll * 40, keep);
    }
    ASSERT_EQ(replies[0].size(), 3u);
    ASSERT_EQ(replies[1].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The class shows that SetCompactReplies took effect. HoldsBoxes is asked before Expand,
        // or the comparisons below could pass on a reply that held no codes.
        auto* compact = dynamic_cast<MaskingReplyEvent*>(replies[1][i].get());
        ASSERT_NE(compact, nullptr);
        EXPECT_EQ(dynamic_cast<MaskingReplyEvent*>(replies[0][i].get()), nullptr);
        EXPECT_TRUE(compact->HoldsBoxes());
        compact->Expand();
        EXPECT_EQ(compact->m_parameters, replies[0][i]->m_parameters);
        EXPECT_EQ(compact->ToLine(true, true), replies[0][i]->ToLine(true, true));
        EXPECT_EQ(compact->m_sAction, replies[0][i]->m_sAction);
        EXPECT_EQ(compact->GetType(), replies[0][i]->GetType());
    }
}

// Box times of every century the calendar text writes, of its end and past it.
TEST(MaskingReply, TimeTextsOfFarYearsAreTheCalendarConversions) {
    const char* zones[] = {"UTC", "Asia/Kolkata", "America/St_Johns"};
    // The starts lie around year ends: 946684799000 is the last second of 1999 in UTC,
    // 4102444800000 the first moment of 2100, 253402300799999 the last millisecond of 9999 and the
    // next value the first of year 10000.
    const uint64_t starts[] = {1, 946684799000ull, 4102444799000ull, 4102444800000ull, 7258118400000ull,
                               253402214400000ull, 253402300799999ull, 253402300800000ull, 300000000000000ull};
    for (const char* zone : zones) {
        ScopedTz tz(zone);
        SCOPED_TRACE(zone);
        for (uint64_t start : starts) {
            // A step one millisecond short of a minute changes the milliseconds each time: from a
            // full minute it gives 59.999, then 59.998 a minute later. Two hours take 121 values
            // and cross an hour boundary in zones off by half an hour too.
            for (uint64_t t = start; t < start + 7200000ull; t += 59999) {
                TSS local;
                CalendarTime::FromMilliseconds(local, t + CalendarTime::kUnixEpochMs);
                ASSERT_EQ(MaskingTime::ToText(t), CalendarTime::ToString(local, true, true)) << t;
            }
        }
    }
}

// Texts of every minute, second and millisecond shape, of days and hours that do not exist and of
// the hours the clocks skip or repeat, read as the calendar reads them.
TEST(MaskingReply, TimeTextsReadAsTheCalendarReadsThem) {
    const char* zones[] = {"Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe"};
    // 29-03-26 02: is skipped in Berlin and 25-10-26 02: comes twice. On 05-04-26 Lord Howe sets
    // its clocks back by only half an hour, so 01:30 to 01:59 repeats. 29-02-28 is a real leap
    // day, 31-02-26 is not a day.
    const char* hours[] = {"02-09-26 10:", "29-03-26 02:", "25-10-26 02:", "31-02-26 09:", "29-02-28 23:",
                           "05-04-26 01:", "00-01-26 00:", "15-06-26 24:", "15-06-2a 10:", "01-01-00 00:"};
    const char* rests[] = {"00:00.000", "59:59.999", "30:00.500", "07:13.017", "60:00.000", "00:60.000",
                           "5:00.000",  "00:00.00",  "00:00:000", "ab:00.000"};
    for (const char* zone : zones) {
        ScopedTz tz(zone);
        SCOPED_TRACE(zone);
        // The second round asks for the same texts again, so an answer remembered from the first
        // must still be right.
        for (int round = 0; round < 2; ++round) {
            for (const char* hour : hours) {
                for (const char* rest : rests) {
                    const std::string text = std::string(hour) + rest;
                    TSS parsed;
                    uint64_t expected = 0;
                    if (CalendarTime::Parse(parsed, text)) {
                        const uint64_t ms = CalendarTime::ToMilliseconds(parsed);
                        // Texts that do not parse and times at or before 1970 both become 0.
                        // Without the comparison the unsigned difference would wrap to a huge
                        // time.
                        expected = ms > CalendarTime::kUnixEpochMs ? ms - CalendarTime::kUnixEpochMs : 0;
                    }
                    ASSERT_EQ(MaskingTime::FromText(text), expected) << text;
                }
            }
        }
    }
}

}  // namespace
