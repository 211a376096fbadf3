// readNumber: the number reader for outside text, defined for every input.
#include "processor/SafeXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

TEST (NumberReading, ReadsTheLeadingNumberAndDefinesEveryOtherInput)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // With 500 zeros after the point, "0.…1e500" is 1e-501 scaled by 1e500, so 0.1 comes out only
    // if the digit position and the exponent are combined before underflow is decided.
    const std::string zeros500 (500, '0');
    const struct
    {
        std::string text;
        double expected;
    } cases[] {
        { " 42 %", 42.0 },
        { "\t+1.5e3x", 1500.0 },
        { "-0.25", -0.25 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "1e", 1.0 },
        { "1e+", 1.0 },
        { "e5", 0.0 },
        { "--1", 0.0 },
        { "0x10", 0.0 },
        { "", 0.0 },
        { "loud", 0.0 },
        { "1e400", inf },
        { "-1e400", -inf },
        { "1e9999999999", inf },
        { "1e99999999999999999999999999", inf },
        { "1e-400", 0.0 },
        { "1e-9999999999", 0.0 },
        { "1" + std::string (100000, '0'), inf },
        { "0." + std::string (100000, '0') + "1", 0.0 },
        { "0." + zeros500 + "1e500", 0.1 },
        { "1e+0000000000000000000000005", 1.0e5 },
        { "1.7976931348623157e308", 1.7976931348623157e308 },
        { "1.8e308", inf },
        { "4.9e-324", 4.9e-324 },
        { "inf", inf },
        { "-Infinity", -inf },
        { "INF", inf },
    };
    // The failure message is cut to 40 characters because two of the texts are over 100000
    // characters long.
    for (const auto& c : cases)
        EXPECT_EQ (ruvo::readNumber (juce::String (c.text)), c.expected) << c.text.substr (0, 40);

    EXPECT_TRUE (std::isnan (ruvo::readNumber ("nan")));
    EXPECT_TRUE (std::isnan (ruvo::readNumber ("-NaN(123)")));
    // Minus zero compares equal to zero, so EXPECT_EQ could not see a lost sign; signbit can, also
    // for a negative number that underflows.
    EXPECT_TRUE (std::signbit (ruvo::readNumber ("-0.0")));
    EXPECT_TRUE (std::signbit (ruvo::readNumber ("-1e-9999")));
}

TEST (NumberReading, AgreesWithTheCLibraryOnPlainDecimals)
{
    // The fixed seed gives the same 2000 texts on each run, so a failure can be repeated.
    juce::Random random (7);
    for (int i = 0; i < 2000; ++i)
    {
        // Up to eleven digits with exponents from -330 to 329 reach past both ends of the double
        // range, into infinity, subnormals and zero.
        const auto mantissa = juce::String (random.nextInt64() % 100000000000LL) + "." + juce::String (random.nextInt (1000000));
        const auto text = mantissa + "e" + juce::String (random.nextInt ({ -330, 330 }));
        EXPECT_EQ (ruvo::readNumber (text), std::strtod (text.toRawUTF8(), nullptr)) << text;
    }
}
