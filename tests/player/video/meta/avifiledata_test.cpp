/*
 * Feeds XML archives in the boost serialization layout to metadata::ReadAviFileData and checks the
 * cameras, titles, records, settings and watermark that come out. Good input goes through ReadOk,
 * which expects success and hands the data back; damaged input is read directly, so that the false
 * result and the empty camera list can be checked. The full archive is metatest::kTwoCameras,
 * while the smaller ones start from metatest::kHeader and declare just the class versions a case
 * needs. The tests share no changing state, so they can run in any order.
 */
#include "player/src/video/meta/avifiledata.h"

#include <gtest/gtest.h>

#include "meta_test_support.h"

namespace {

using metadata::AviFileData;

// The check is EXPECT_TRUE because gtest's ASSERT macros return void and do not compile in a
// function that returns a value. After a failed read the caller therefore still gets data back,
// and has to check sizes before it indexes anything.
AviFileData ReadOk(const std::string& text) {
    AviFileData data;
    std::string error;
    EXPECT_TRUE(metadata::ReadAviFileData(text, data, error)) << error;
    return data;
}

TEST(AviFileDataRead, ReadsEveryMemberOfVersionTwoWithTwoCameras) {
    const AviFileData data = ReadOk(metatest::kTwoCameras);
    EXPECT_EQ(data.time_zone, "Europe/Berlin");
    // ASSERT ends the test here if a camera is missing; the references to camera[0] and camera[1]
    // below would otherwise reach past the end of the vector.
    ASSERT_EQ(data.camera.size(), 2u);

    const metadata::AviCamData& cam1 = data.camera[0];
    EXPECT_EQ(cam1.id, "cam1");
    EXPECT_EQ(cam1.name, "Въезд");
    // The stream lists keep the order of the archive, v1 before v0; sorting them would break this
    // check.
    EXPECT_EQ(cam1.video, (std::vector<std::string>{"v1", "v0"}));
    EXPECT_EQ(cam1.audio, (std::vector<std::string>{"a0"}));
    EXPECT_EQ(cam1.text, (std::vector<std::string>{"t1", "t0"}));
    EXPECT_EQ(cam1.track, (std::vector<std::string>{"trk"}));
    EXPECT_TRUE(cam1.mask.empty());
    EXPECT_EQ(cam1.expose, (std::vector<std::string>{"e"}));
    ASSERT_EQ(cam1.titles.size(), 2u);
    const TITLES::TitleSettings& t0 = cam1.titles[0];
    EXPECT_EQ(t0.font_name, "Arial");
    EXPECT_EQ(t0.font_size, 14);
    EXPECT_EQ(t0.font_color, 16777215);
    EXPECT_EQ(t0.font_style, 1);
    EXPECT_EQ(t0.background_color, "#102030");
    // The archive holds 300, and 300 - 256 leaves 44.
    EXPECT_EQ(t0.background_opacity, 300 & 0xFF);  // read as 16 bits, kept in 8
    // The archive writes 0.10000000000000001, which has enough digits to give back the same double
    // as 0.1.
    EXPECT_DOUBLE_EQ(t0.x, 0.1);
    EXPECT_DOUBLE_EQ(t0.y, 0.2);
    EXPECT_DOUBLE_EQ(t0.w, 0.5);
    EXPECT_DOUBLE_EQ(t0.h, 0.25);
    EXPECT_EQ(t0.title_name, "Subs");
    EXPECT_EQ(t0.title_id, "t0");
    // The second title item has no class_id or version attributes. The reader has to remember
    // version 2 from the first item of that class, or it would not expect the opacity checked
    // next.
    EXPECT_EQ(cam1.titles[1].title_id, "t1");
    EXPECT_EQ(cam1.titles[1].background_opacity, 64);
    // All three records are kept, even the one whose end lies before its start: reading does not
    // judge the times.
    ASSERT_EQ(cam1.records.size(), 3u);
    EXPECT_EQ(cam1.records[0].streams, (std::vector<std::string>{"v1", "a0", "v0", "t0"}));
    // Times stay text exactly as written, with or without a fraction; turning them into numbers is
    // not part of this read.
    EXPECT_EQ(cam1.records[0].start, "2024-03-01T10-00-00.250");
    EXPECT_EQ(cam1.records[0].end, "2024-03-01T10-05-00");
    EXPECT_EQ(cam1.settings.lens, "A1UST");
    EXPECT_EQ(cam1.settings.position, 2);
    EXPECT_EQ(cam1.settings.display, 1);
    EXPECT_DOUBLE_EQ(cam1.settings.h, 0.75);

    const metadata::AviCamData& cam2 = data.camera[1];
    EXPECT_EQ(cam2.id, "cam2");
    // An empty name element is valid and gives an empty string, not a failed read.
    EXPECT_EQ(cam2.name, "");
    EXPECT_EQ(cam2.video, (std::vector<std::string>{"main"}));
    ASSERT_EQ(cam2.records.size(), 1u);
    EXPECT_EQ(cam2.records[0].end, "2024-03-01T12-01-00.5");

    EXPECT_EQ(data.watermark.image.data, "iVBORw0K");
    EXPECT_EQ(data.watermark.image.mime, "image/png");
    EXPECT_DOUBLE_EQ(data.watermark.image.h, 4.0);
    EXPECT_DOUBLE_EQ(data.watermark.image.opacity, 0.5);
    EXPECT_EQ(data.watermark.text.string, "Evidence");
    EXPECT_EQ(data.watermark.text.font_size, 20);
    EXPECT_EQ(data.watermark.text.horizontal_gap, 6);
    EXPECT_DOUBLE_EQ(data.watermark.text.rotate_deg, -30.0);
}

// Camera of class version 2: "time_zone" sits between "name" and "video"; no "track", "mask",
// "masque" or "expose". File data of version 0: no "time_zone", no "watermark". Settings of
// version 0: no rectangle. Titles of version 0: no style, colour or opacity.
TEST(AviFileDataRead, OlderClassVersionsReadOnlyTheirMembers) {
    // The version attribute of each class decides which members are expected next. Class ids count
    // up in order of first appearance: the empty records list introduces no class here, so
    // settings gets 3, where the two-camera archive gives it 4.
    const std::string text = std::string(metatest::kHeader) + R"(<recinfo class_id="0" tracking_level="0" version="0">
	<camera>
		<count>1</count>
		<item_version>0</item_version>
		<item class_id="1" tracking_level="0" version="2">
			<id>c</id>
			<name>n</name>
			<time_zone>UTC+2</time_zone>
			<video>
				<count>1</count>
				<item_version>0</item_version>
				<item>v</item>
			</video>
			<audio>
				<count>0</count>
				<item_version>0</item_version>
			</audio>
			<text>
				<count>0</count>
				<item_version>0</item_version>
			</text>
			<titles>
				<count>1</count>
				<item_version>0</item_version>
				<item class_id="2" tracking_level="0" version="0">
					<font_name>F</font_name>
					<font_size>8</font_size>
					<font_color>7</font_color>
					<x>1</x>
					<y>2</y>
					<w>3</w>
					<h>4</h>
					<title_name>N</title_name>
					<title_id>I</title_id>
				</item>
			</titles>
			<records>
				<count>0</count>
				<item_version>0</item_version>
			</records>
			<settings class_id="3" tracking_level="0" version="0">
				<lens>Standart</lens>
				<position>3</position>
				<display>4</display>
			</settings>
		</item>
	</camera>
</recinfo>
</boost_serialization>
)";
    const AviFileData data = ReadOk(text);
    // The zone belongs to the camera in this layout and must not be copied up to the file data.
    EXPECT_EQ(data.time_zone, "");
    ASSERT_EQ(data.camera.size(), 1u);
    const metadata::AviCamData& cam = data.camera[0];
    EXPECT_EQ(cam.time_zone, "UTC+2");
    EXPECT_EQ(cam.video, (std::vector<std::string>{"v"}));
    ASSERT_EQ(cam.titles.size(), 1u);
    EXPECT_EQ(cam.titles[0].font_size, 8);
    // Members that a version-0 title lacks must come out with these fixed defaults: style 0, black
    // background and opacity 128.
    EXPECT_EQ(cam.titles[0].font_style, 0);
    EXPECT_EQ(cam.titles[0].background_color, "#000000");
    EXPECT_EQ(cam.titles[0].background_opacity, 128);
    EXPECT_DOUBLE_EQ(cam.titles[0].w, 3.0);
    EXPECT_EQ(cam.titles[0].title_id, "I");
    EXPECT_EQ(cam.settings.lens, "Standart");
    EXPECT_EQ(cam.settings.display, 4);
    EXPECT_DOUBLE_EQ(cam.settings.x, 0.0);
}

// Version 1 has "settings" but no "time_zone" in the camera; a "time_zone" there breaks the read.
TEST(AviFileDataRead, CameraVersionOneHasNoTimeZone) {
    // %TZ% marks the place of the optional element, so the good and the bad archive differ in
    // nothing else.
    const std::string body = R"(<recinfo class_id="0" tracking_level="0" version="1">
	<time_zone>Z</time_zone>
	<camera>
		<count>1</count>
		<item_version>0</item_version>
		<item class_id="1" tracking_level="0" version="1">
			<id>c</id>
			<name>n</name>
			%TZ%<video>
				<count>0</count>
				<item_version>0</item_version>
			</video>
			<audio>
				<count>0</count>
				<item_version>0</item_version>
			</audio>
			<text>
				<count>0</count>
				<item_version>0</item_version>
			</text>
			<titles>
				<count>0</count>
				<item_version>0</item_version>
			</titles>
			<records>
				<count>0</count>
				<item_version>0</item_version>
			</records>
			<settings class_id="2" tracking_level="0" version="1">
				<lens>B6SST</lens>
				<position>0</position>
				<display>0</display>
				<x>0.5</x>
				<y>0</y>
				<w>0</w>
				<h>0</h>
			</settings>
		</item>
	</camera>
</recinfo>
</boost_serialization>
)";
    std::string plain = body;
    // The marker is four characters long. It must be present in the body: find would otherwise
    // return npos, and replace would throw std::out_of_range.
    plain.replace(plain.find("%TZ%"), 4, "");
    const AviFileData data = ReadOk(metatest::kHeader + plain);
    EXPECT_EQ(data.time_zone, "Z");
    ASSERT_EQ(data.camera.size(), 1u);
    EXPECT_EQ(data.camera[0].settings.lens, "B6SST");
    EXPECT_DOUBLE_EQ(data.camera[0].settings.x, 0.5);

    std::string withZone = body;
    // Camera version 1 expects the video list right after the name, so this start tag has the
    // wrong name and the read has to stop.
    withZone.replace(withZone.find("%TZ%"), 4, "<time_zone>X</time_zone>\n");
    AviFileData bad;
    std::string error;
    EXPECT_FALSE(metadata::ReadAviFileData(metatest::kHeader + withZone, bad, error));
    // A failed read must not hand out a partly filled camera list.
    EXPECT_TRUE(bad.camera.empty());
    EXPECT_FALSE(error.empty());
}

TEST(AviFileDataRead, BrokenArchivesGiveNoData) {
    const std::string full = metatest::kTwoCameras;
    const std::string cases[] = {
        "",
        "<?xml version=\"1.0\"?>",
        "<?xml version=\"1.0\"?><garbage",
        // wrong signature
        "<?xml version=\"1.0\" ?>\n<!DOCTYPE boost_serialization>\n<boost_serialization signature=\"other\" "
        "version=\"17\">\n<recinfo class_id=\"0\" tracking_level=\"0\" version=\"0\"></recinfo>\n</boost_serialization>",
        // archive from a newer library
        "<?xml version=\"1.0\" ?>\n<!DOCTYPE boost_serialization>\n<boost_serialization "
        "signature=\"serialization::archive\" version=\"999\">\n</boost_serialization>",
        // cut in the middle of the cameras
        full.substr(0, full.size() / 2),
        // end tag that does not match
        std::string(metatest::kHeader) + "<other class_id=\"0\" tracking_level=\"0\" version=\"2\"></other>",
        // end tag name far longer than any member name
        [&] {
            // The five characters of the first "</id>" give way to an end tag with 5000 letters.
            // It begins like the expected name, so a comparison of the first letters alone would
            // not reject it.
            std::string text = full;
            text.replace(text.find("</id>"), 5, "</" + std::string(5000, 'i') + ">");
            return text;
        }(),
        // zero byte inside a name
        [&] {
            std::string text = full;
            // "<name>" is six characters long, so this replaces the first byte of the first
            // camera's name. The explicit std::string of length 1 is needed because a plain "\0"
            // literal would count as empty text.
            text.replace(text.find("<name>") + 6, 1, std::string(1, '\0'));
            return text;
        }(),
    };
    for (const std::string& text : cases) {
        // Data and error are created anew for each case, so nothing left from an earlier case can
        // affect the checks.
        AviFileData data;
        std::string error;
        EXPECT_FALSE(metadata::ReadAviFileData(text, data, error)) << text;
        EXPECT_TRUE(data.camera.empty());
    }
}

// The archive's own closing tag is not needed, and text that stops inside it does not end the process.
TEST(AviFileDataRead, TextAfterTheObjectIsIgnored) {
    const std::string full = metatest::kTwoCameras;
    // The body ends after the closing recinfo tag and its line break, so the object itself is
    // complete in all four variants below.
    const std::string body = full.substr(0, full.find("</boost_serialization>"));
    for (const std::string& text : {body, body + "</boost", body + "\n\n", body + "</boost_serialization>junk"}) {
        AviFileData data;
        std::string error;
        EXPECT_TRUE(metadata::ReadAviFileData(text, data, error)) << error;
        EXPECT_EQ(data.camera.size(), 2u);
    }
}

// A forged count must not size anything: the read fails at the first missing item.
TEST(AviFileDataRead, HugeCountsFailWithoutAllocating) {
    // The second count is 2^64 - 1, the largest 64-bit unsigned value; -1 would wrap to the same
    // number if read as unsigned, and the last one does not fit in 64 bits at all.
    for (const char* count : {"4000000000000", "18446744073709551615", "-1", "99999999999999999999999"}) {
        // File data of version 0 starts directly with the camera list. That list promises items
        // and holds none, so its end tag stands where the first item should begin.
        const std::string text = std::string(metatest::kHeader) +
                                 "<recinfo class_id=\"0\" tracking_level=\"0\" version=\"0\">\n<camera>\n<count>" + count +
                                 "</count>\n<item_version>0</item_version>\n</camera>\n</recinfo>\n</boost_serialization>\n";
        AviFileData data;
        std::string error;
        EXPECT_FALSE(metadata::ReadAviFileData(text, data, error)) << count;
        EXPECT_TRUE(data.camera.empty());
    }
}

}  // namespace
