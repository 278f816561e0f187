// The independent-frame row reader, once for the baseline instruction set and once with
// BMI2, picked when the library loads.
#include "band_coding.h"

namespace kelp {
namespace {

template <bool kRuns, unsigned kBits>
bool RowBaseline(TBandCoding& c, uint8_t* units, int count, uint32_t& owed)
{
    return ReadRowStream<kRuns, kBits>(c, units, count, owed);
}

template <bool kRuns, unsigned kBits>
__attribute__((target("bmi,bmi2"))) bool RowBmi2(TBandCoding& c, uint8_t* units, int count, uint32_t& owed)
{
    return ReadRowStream<kRuns, kBits>(c, units, count, owed);
}

using RowReader = bool (*)(TBandCoding&, uint8_t*, int, uint32_t&);

// [runs][widest table]
struct TRowReaders {
    RowReader at[2][2];
};

TRowReaders PickRowReaders()
{
    __builtin_cpu_init();  // at load, maybe before the compiler's run-time has read the CPU
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("bmi"))
        return {{{RowBmi2<false, 0>, RowBmi2<false, kMaxBlockTableBits>},
                 {RowBmi2<true, 0>, RowBmi2<true, kMaxBlockTableBits>}}};
    return {{{RowBaseline<false, 0>, RowBaseline<false, kMaxBlockTableBits>},
             {RowBaseline<true, 0>, RowBaseline<true, kMaxBlockTableBits>}}};
}

// Picked when the library loads: a call pays no first-use check.
const TRowReaders kRowReaders = PickRowReaders();

}  // namespace

bool ReadIndependentRow(TBandCoding& c, bool runs, uint8_t* units, int count, uint32_t& owed)
{
    const bool widest = c.unitMask == (uint64_t{1} << kMaxBlockTableBits) - 1;
    return kRowReaders.at[runs ? 1 : 0][widest ? 1 : 0](c, units, count, owed);
}

}  // namespace kelp
