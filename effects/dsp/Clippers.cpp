/*
 * Builds the lookup tables of namespace adaa and measures the RMS level of a buffer. The computed
 * tables may be filled during dynamic initialisation, so static initialisers in other units must
 * not rely on them.
 */
#include "effects/dsp/Clippers.h"

namespace ruvo
{

namespace adaa
{
    namespace
    {
        LnCoshTable makeLnCoshTable() noexcept
        {
            LnCoshTable table {};
            for (int k = 0; k < LnCoshTable::size; ++k)
            {
                // In long double, so that the doubles are rounded once.
                const long double e = std::exp2 ((long double) -k / 16.0L);
                // ln((1 + e) / 2), the term in ln cosh x = |x| + ln((1 + e^(-2|x|)) / 2); log1p
                // keeps its digits where e is near 1, and k = 0 gives exactly 0.
                table.logHalfSum[k] = (double) std::log1p ((e - 1.0L) / 2.0L);
                table.weight[k] = (double) (e / (1.0L + e));
            }
            return table;
        }

        KernelTables makeKernelTables() noexcept
        {
            KernelTables tables {};
            for (int j = 0; j < 64; ++j)
                tables.powers[j] = (double) std::exp2 ((long double) j / 64.0L);
            for (int j = -32; j <= 64; ++j)
            {
                // c runs from 0.5 (j = -32, index 0) through 1 (index 32, log 0 and inverse 1) to
                // 2 (j = 64, index 96).
                const long double c = 1.0L + (long double) j / 64.0L;
                tables.logs[j + 32] = (double) std::log (c);
                tables.inverses[j + 32] = (double) (1.0L / c);
            }
            return tables;
        }
    } // namespace

    const LnCoshTable lnCoshTable = makeLnCoshTable();
    // Rows are matched to the table's members by position, so their order must not change.
    const AtanTable atanTable = {
        { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0 },
        { 0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989, 1.0, 1.496605762665489, 2.414213562373095,
          5.027339492125848, 1.0 },
        { 0.0, 0.19634954084936207, 0.39269908169872414, 0.5890486225480862, 0.7853981633974483, 0.9817477042468103,
          1.1780972450961724, 1.3744467859455345, 1.5707963267948966 },
        { 0.0, 6.844026213814747e-18, 3.06287113727155e-18, -5.421010862427522e-18, 3.061616997868383e-17,
          1.6750923564901044e-17, 2.7538735181131813e-17, 5.2475385148298415e-17, 6.123233995736766e-17 },
    };
    const KernelTables kernelTables = makeKernelTables();
} // namespace adaa

float bufferRms (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = buffer.getNumChannels();
    // A negative count becomes 0 and one past the buffer's end is cut to its length.
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            sum += (double) data[i] * (double) data[i];
    }
    // The divisor of at least 1 makes an empty buffer read 0 instead of NaN. One channel at 1
    // beside a silent one reads sqrt(1/2) = 0.707.
    return (float) std::sqrt (sum / (double) std::max (1, channels * n));
}

} // namespace ruvo
