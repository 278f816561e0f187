/*
 * Supplies the metadata tests with input and surroundings: a complete two-camera archive, a header
 * for shorter ones, the expected record times, a Base64 encoder, self-deleting folders, whole-file
 * reads and writes, and the text of the main log. Functions and constants are inline, so several
 * test sources of one program can include the header. A test creates a TempFolder, forms a path
 * with File, fills it with WriteFile and passes the path to the code it checks. The folder object
 * has to live as long as its paths are in use.
 */
#pragma once
// Hand-written archives in the boost XML layout, private temporary folders and the main log text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "log/halviklogger.h"

namespace metatest {

// Two cameras. "cam1" (name in Cyrillic): video v1 and v0, audio a0, titles t0 and t1; a record of
// v1, a0, v0 and t0; a record whose end is before its begin; a record of audio only. "cam2" (no
// name): one record of "main" and title stream t9.
inline const std::string kTwoCameras = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="17">
<recinfo class_id="0" tracking_level="0" version="2">
	<time_zone>Europe/Berlin</time_zone>
	<camera>
		<count>2</count>
		<item_version>0</item_version>
		<item class_id="1" tracking_level="0" version="3">
			<id>cam1</id>
			<name>Въезд</name>
			<video>
				<count>2</count>
				<item_version>0</item_version>
				<item>v1</item>
				<item>v0</item>
			</video>
			<audio>
				<count>1</count>
				<item_version>0</item_version>
				<item>a0</item>
			</audio>
			<text>
				<count>2</count>
				<item_version>0</item_version>
				<item>t1</item>
				<item>t0</item>
			</text>
			<track>
				<count>1</count>
				<item_version>0</item_version>
				<item>trk</item>
			</track>
			<mask>
				<count>0</count>
				<item_version>0</item_version>
			</mask>
			<titles>
				<count>2</count>
				<item_version>0</item_version>
				<item class_id="2" tracking_level="0" version="2">
					<font_name>Arial</font_name>
					<font_size>14</font_size>
					<font_color>16777215</font_color>
					<font_style>1</font_style>
					<background_color>#102030</background_color>
					<background_opacity>300</background_opacity>
					<x>0.10000000000000001</x>
					<y>0.20000000000000001</y>
					<w>0.5</w>
					<h>0.25</h>
					<title_name>Subs</title_name>
					<title_id>t0</title_id>
				</item>
				<item>
					<font_name>Mono</font_name>
					<font_size>9</font_size>
					<font_color>255</font_color>
					<font_style>0</font_style>
					<background_color>#000000</background_color>
					<background_opacity>64</background_opacity>
					<x>0</x>
					<y>0</y>
					<w>1</w>
					<h>1</h>
					<title_name>Other</title_name>
					<title_id>t1</title_id>
				</item>
			</titles>
			<records>
				<count>3</count>
				<item_version>0</item_version>
				<item class_id="3" tracking_level="0" version="0">
					<streams>
						<count>4</count>
						<item_version>0</item_version>
						<item>v1</item>
						<item>a0</item>
						<item>v0</item>
						<item>t0</item>
					</streams>
					<start>2024-03-01T10-00-00.250</start>
					<end>2024-03-01T10-05-00</end>
				</item>
				<item>
					<streams>
						<count>1</count>
						<item_version>0</item_version>
						<item>v0</item>
					</streams>
					<start>2024-03-01T11-00-00</start>
					<end>2024-03-01T10-00-00</end>
				</item>
				<item>
					<streams>
						<count>1</count>
						<item_version>0</item_version>
						<item>a0</item>
					</streams>
					<start>2024-03-01T10-00-00</start>
					<end>2024-03-01T10-05-00</end>
				</item>
			</records>
			<settings class_id="4" tracking_level="0" version="1">
				<lens>A1UST</lens>
				<position>2</position>
				<display>1</display>
				<x>0.125</x>
				<y>0.25</y>
				<w>0.5</w>
				<h>0.75</h>
			</settings>
			<masque>
				<count>0</count>
				<item_version>0</item_version>
			</masque>
			<expose>
				<count>1</count>
				<item_version>0</item_version>
				<item>e</item>
			</expose>
		</item>
		<item>
			<id>cam2</id>
			<name></name>
			<video>
				<count>1</count>
				<item_version>0</item_version>
				<item>main</item>
			</video>
			<audio>
				<count>0</count>
				<item_version>0</item_version>
			</audio>
			<text>
				<count>1</count>
				<item_version>0</item_version>
				<item>t9</item>
			</text>
			<track>
				<count>0</count>
				<item_version>0</item_version>
			</track>
			<mask>
				<count>0</count>
				<item_version>0</item_version>
			</mask>
			<titles>
				<count>0</count>
				<item_version>0</item_version>
			</titles>
			<records>
				<count>1</count>
				<item_version>0</item_version>
				<item>
					<streams>
						<count>2</count>
						<item_version>0</item_version>
						<item>t9</item>
						<item>main</item>
					</streams>
					<start>2024-03-01T12-00-00</start>
					<end>2024-03-01T12-01-00.5</end>
				</item>
			</records>
			<settings>
				<lens></lens>
				<position>0</position>
				<display>0</display>
				<x>0</x>
				<y>0</y>
				<w>0</w>
				<h>0</h>
			</settings>
			<masque>
				<count>0</count>
				<item_version>0</item_version>
			</masque>
			<expose>
				<count>0</count>
				<item_version>0</item_version>
			</expose>
		</item>
	</camera>
	<watermark class_id="5" tracking_level="0" version="0">
		<image class_id="6" tracking_level="0" version="0">
			<data>iVBORw0K</data>
			<mime>image/png</mime>
			<x>1</x>
			<y>2</y>
			<w>3</w>
			<h>4</h>
			<opacity>0.5</opacity>
		</image>
		<text class_id="7" tracking_level="0" version="0">
			<string>Evidence</string>
			<font_name>Sans</font_name>
			<font_size>20</font_size>
			<opacity>0.75</opacity>
			<vertical_gap>5</vertical_gap>
			<horizontal_gap>6</horizontal_gap>
			<rotate_deg>-30</rotate_deg>
		</text>
	</watermark>
</recinfo>
</boost_serialization>
)";

// These are milliseconds since 1970. The archive names the zone Europe/Berlin, yet the values take
// the written clock times as UTC without a shift. They must change together with the records in
// kTwoCameras.
inline constexpr int64_t kCam1Begin = 1709287200250;  // 2024-03-01 10:00:00.250 UTC
// The begin carries 250 ms, so the record lasts 299750 ms and not a full five minutes.
inline constexpr int64_t kCam1End = 1709287500000;    // 10:05:00
inline constexpr int64_t kCam2Begin = 1709294400000;  // 12:00:00
// The digits after the point count as a whole number of milliseconds: ".250" is 250 and ".5" is 5,
// not 500.
inline constexpr int64_t kCam2End = 1709294460005;    // 12:01:00 and ".5" read as 5 ms

// Ends with a line break and leaves boost_serialization open, so a test appends its object and,
// where wanted, the closing tag. As a char array it has to be joined with a std::string; two
// literals cannot be added.
inline const char kHeader[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="17">
)";

// Standard Base64 with padding; kept apart from the reader's decoder.
inline std::string Base64Encode(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes full groups of three bytes. The condition adds to i because bytes.size() - 2 would
    // wrap around for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte such as 0xD0 from Cyrillic text
        // would otherwise become negative and set the upper bits, and the table index would run
        // out of range.
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        // The 24 bits split into four indexes of six bits: "Man" is 0x4D616E, giving 19, 22, 5 and
        // 46, or "TWFu". The first index needs no mask, as v has no bits above the 24th.
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
    }
    // One byte left fills two characters, the second padded with zero bits: "M" becomes "TQ==".
    // When nothing is left, neither branch runs, so empty input gives an empty string.
    if (bytes.size() - i == 1) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes left fill three characters: "Ma" becomes "TWE=".
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
    }
    return out;
}

// Owns one new folder from construction to destruction, so tests that run at the same time do not
// meet in each other's files.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "video-meta-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the writable buffer, and m_path
        // is set only after the final name is known.
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempFolder() {
        // With an error_code, remove_all reports failure without throwing a filesystem error; an
        // exception leaving a destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same folder a second time, possibly while the first object is still
    // in use.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Forms the path without creating the file, which lets a test ask for a file that is absent.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Replaces earlier content, so a loop can reuse one path. The stream closes on return, and the
// bytes are then ready for the next reader.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string. MainLogText depends on this when no rotated
// copy exists.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The logger is shared by the whole process, so a test that sets its level to 0 also affects this
// answer for tests that run later.
inline bool MainLogEnabled() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    return log->GetLevel() >= 1 && !log->GetLogPath().empty();
}

// The main log file and its rotated copy: a line may land in either.
inline std::string MainLogText() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    // Flushing comes first, since a read before it could miss lines the logger still holds.
    log->Flush();
    return ReadFile(log->GetLogPath() + ".BAK") + ReadFile(log->GetLogPath());
}

}  // namespace metatest
