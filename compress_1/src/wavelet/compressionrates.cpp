/*
 * Maps a picture size and level to an encoding rate through a table of four rows and five columns,
 * which Load fills from the settings store. Before Load, the 6.5 table holds zeros, while the 7.1
 * table already holds its built-in defaults.
 */
#include "compress_1/src/wavelet/compressionrates.h"

#include <algorithm>

#include "misc/files/properties.h"

namespace wavelet {

namespace {
constexpr int kPercentages65[4] = {50, 75, 100, 100};
constexpr int kDefaults71[4][5] = {{2, 3, 4, 4, 4}, {3, 4, 4, 4, 5}, {2, 3, 4, 4, 5}, {5, 15, 17, 18, 19}};
}  // namespace

int CompressionRates::RateFor(int width, int height, int level) const {
    if (level < 1 || level > 5) return m_nDefaultRate;
    int row;
    // Both limits of the last row are strict: 800x600 still takes row 2, and 801x600 takes row 3.
    if (height < 320) row = width < 640 ? 0 : 1;
    else row = width > 800 || height > 600 ? 3 : 2;
    return m_rates[row][level - 1];
}

CompressionRates65::CompressionRates65() : m_pPercentages(kPercentages65) { m_nDefaultRate = 8; }

void CompressionRates65::Load(const std::string& prefix, int minimum, int maximum) {
    for (int row = 0; row < 4; ++row) {
        const int percent = m_pPercentages ? m_pPercentages[row] : 100;
        properties::ReadWriteConfig key(prefix + kRowNames[row]);
        for (int i = 0; i < 5; ++i) {
            const std::string name = std::to_string(i);
            // With minimum 10, maximum 50 and 50 percent, i = 1 gives 20 * 50 / 100 = 10; i = 0
            // gives 5, which is raised to the minimum.
            const int fallback = std::max(minimum, percent * (minimum + (i * (maximum - minimum)) / 4) / 100);
            const int value = key.GetInt(name, fallback);
            m_rates[row][i] = value;
            key.SetInt(name, value);
        }
    }
}

CompressionRates71::CompressionRates71() {
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 5; ++i) m_rates[row][i] = kDefaults71[row][i];
    m_nDefaultRate = 20;
}

void CompressionRates71::Load(const std::string& prefix, int minimum, int maximum) {
    for (int row = 0; row < 4; ++row) {
        properties::ReadWriteConfig key(prefix + kRowNames[row]);
        for (int i = 0; i < 5; ++i) {
            const std::string name = std::to_string(i);
            const int value = key.GetInt(name, -1);
            if (value != -1 && value >= minimum && value <= maximum) {
                m_rates[row][i] = value;
            } else {
                key.SetInt(name, m_rates[row][i]);
            }
        }
    }
}

int ScaleLevelForWidth(int width, int requestedWidth) {
    if (requestedWidth <= 0 || requestedWidth >= width) return 0;
    const int ratio = width / requestedWidth;
    // For width 1920 and request 500 the ratio is 3, so s stops at 1 and the picture stays 960
    // wide.
    int s = 0;
    while ((2 << s) <= ratio) ++s;
    return s;
}

}  // namespace wavelet
