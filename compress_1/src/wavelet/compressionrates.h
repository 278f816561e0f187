#pragma once
// Per-level encoding rates of the 6.5 and 7.1 wavelet encoders, kept in the settings store
// under four rows ("Standard", "High", "Full", "HD") of five levels.
#include <string>

namespace wavelet {

class CompressionRates {
public:
    virtual ~CompressionRates() = default;

    // The rate for a picture size and level: the default rate outside levels 1 to 5, else the
    // row the size selects, column level - 1.
    int RateFor(int width, int height, int level) const;
    int Rate(int row, int column) const { return m_rates[row][column]; }

    static constexpr const char* kRowNames[4] = {"Standard", "High", "Full", "HD"};

protected:
    int m_rates[4][5] = {};
    int m_nDefaultRate = 0;
};

class CompressionRates65 : public CompressionRates {
public:
    CompressionRates65();
    // Each value: read when stored, else the row's default; every value is written back.
    virtual void Load(const std::string& prefix, int minimum, int maximum);

private:
    const int* m_pPercentages;
};

class CompressionRates71 : public CompressionRates {
public:
    CompressionRates71();
    // A stored value inside [minimum, maximum] replaces the built-in default; otherwise the
    // default stays and is written back.
    void Load(const std::string& prefix, int minimum, int maximum);
};

// Halvings that keep the picture at least as wide as requested; 0 for a requested width of 0
// or one not below the width.
int ScaleLevelForWidth(int width, int requestedWidth);

}  // namespace wavelet
