/*
 * Compares the factory preset table with a separately kept set of figures, so that an accidental
 * edit to the table shows up as a named difference. The processor supplies the parameter ids that
 * really exist, and the test data supplies counts, ranges, names and a few full rows. Checks run
 * from the whole table, to each effect, to names across effects, to single rows. Fatal asserts
 * guard only what later indexing or labelling relies on; other mismatches are recorded and the run
 * goes on.
 */
#include "FactoryTableData.h"

#include "presets/FactoryPresets.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace
{

using ruvo::testdata::effectFigures;

// Reports at most a few failures of one kind, then how many more there were, so that an
// empty or badly wrong table still gives a readable report.
class CappedReport
{
public:
    explicit CappedReport (std::string whatToUse, int maxShown = 5)
        : what (std::move (whatToUse))
        , limit (maxShown)
    {
    }

    // The summary comes out when the object leaves scope, so the block around a report decides
    // where it appears. With a limit of 5 and 8 failures, five are printed in full and this adds
    // "3 more like these".
    ~CappedReport()
    {
        if (count > limit)
            ADD_FAILURE() << what << ": " << (count - limit) << " more like these";
    }

    void fail (const std::string& message)
    {
        // Counts past the limit too, because the destructor needs the full number.
        if (++count <= limit)
            ADD_FAILURE() << what << ": " << message;
    }

private:
    std::string what;
    int limit, count = 0;
};

// A null name must be replaced before it reaches std::string, which cannot be built from a null
// pointer.
std::string rowLabel (size_t index, const ruvo::FactoryPreset& row)
{
    return "row " + std::to_string (index) + " \"" + (row.name != nullptr ? row.name : "(null)") + "\"";
}

// Running figures for one id within one effect. The zero bounds are placeholders: the first value
// has to overwrite both, or an id with only positive values would report a lowest of 0.
struct IdSeen
{
    int presets = 0;
    float lowest = 0.0f, highest = 0.0f;
};

} // namespace

// Checks every figure the factory table is known by: counts, pairs, the ids each effect
// sets and their value ranges, names in order, and the rows given with all their values.
TEST (FactoryPresets, TableMatchesItsFigures)
{
    const auto& table = ruvo::getFactoryPresets();
    const auto& figures = effectFigures();
    // Fatal, because the figures are indexed by effect number further down.
    ASSERT_EQ ((int) figures.size(), ruvo::numEffects);

    // Short ids each effect registers, from the processor's own parameter list.
    std::vector<std::set<std::string>> registered ((size_t) ruvo::numEffects);
    {
        ruvo::RuvoProcessor processor;
        // The dot in the prefix keeps an effect key from matching a longer key that starts the
        // same way. What follows the first dot is stored, so "masteri.glue" becomes "glue";
        // globals such as "mix" match no effect and are left out.
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                for (int e = 0; e < ruvo::numEffects; ++e)
                    if (ranged->paramID.startsWith (ruvo::getEffectKey (e) + "."))
                        registered[(size_t) e].insert (ranged->paramID.fromFirstOccurrenceOf (".", false, false).toStdString());
    }

    EXPECT_EQ ((int) table.size(), ruvo::testdata::totalRows) << "rows in the whole table";

    size_t totalPairs = 0;
    {
        CappedReport pairCount ("pairs per row must be " + std::to_string (ruvo::testdata::minPairsPerRow) + " to " +
                                std::to_string (ruvo::testdata::maxPairsPerRow));
        CappedReport grouping ("rows must be grouped by effect in registry order");
        // Holds the highest effect index so far, not the last one. For indices 0, 2, 1, 1 both
        // trailing rows are reported as coming after 2, since one low row does not reset the
        // order.
        int previousEffect = 0;
        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& row = table[i];
            totalPairs += row.values.size();
            const auto n = (int) row.values.size();
            if (n < ruvo::testdata::minPairsPerRow || n > ruvo::testdata::maxPairsPerRow)
                pairCount.fail (rowLabel (i, row) + " has " + std::to_string (n));
            if (!juce::isPositiveAndBelow (row.effectIndex, ruvo::numEffects) || row.effectIndex < previousEffect)
                grouping.fail (rowLabel (i, row) + " has effect index " + std::to_string (row.effectIndex) + " after " +
                               std::to_string (previousEffect));
            previousEffect = std::max (previousEffect, row.effectIndex);
        }
    }
    EXPECT_EQ (totalPairs, (size_t) ruvo::testdata::totalPairs) << "pairs in the whole table";

    for (int e = 0; e < ruvo::numEffects; ++e)
    {
        const auto& fig = figures[(size_t) e];
        const std::string key = fig.key;
        ASSERT_EQ (ruvo::getEffectKey (e).toStdString(), key);

        // Rows are picked by effect index and not by the expected position, so the checks below
        // still look at the right rows when the table is out of order.
        std::vector<size_t> rows;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].effectIndex == e)
                rows.push_back (i);

        EXPECT_EQ ((int) rows.size(), fig.rows) << key << ": rows";
        // front() and back() need at least one row, and the row count above has already reported
        // the gap.
        if (rows.empty())
            continue;
        EXPECT_EQ ((int) rows.front(), fig.firstRow) << key << ": first row";
        // Holds only without gaps: rows 5, 6 and 8 span 4 places but number 3.
        EXPECT_EQ (rows.back() - rows.front() + 1, rows.size()) << key << ": rows are not contiguous";

        int pairs = 0, minPairs = 1000, maxPairs = 0;
        std::map<std::string, IdSeen> seen;
        std::vector<std::string> firstUse;
        std::set<std::string> names;
        CappedReport twice (key + ": an id occurs twice in a row");
        CappedReport unknown (key + ": an id names no parameter of the effect");
        CappedReport sameName (key + ": two rows share a name");

        for (auto i : rows)
        {
            const auto& row = table[i];
            const auto n = (int) row.values.size();
            pairs += n;
            minPairs = std::min (minPairs, n);
            maxPairs = std::max (maxPairs, n);

            if (!names.insert (row.name != nullptr ? row.name : "").second)
                sameName.fail (rowLabel (i, row));

            std::set<std::string> inRow;
            for (const auto& [shortId, value] : row.values)
            {
                const std::string id = shortId != nullptr ? shortId : "";
                if (!inRow.insert (id).second)
                    twice.fail (rowLabel (i, row) + " sets \"" + id + "\" twice");
                // "mix" is a global parameter that presets may set, so it is absent from the
                // effect's own ids.
                if (id != "mix" && registered[(size_t) e].count (id) == 0)
                    unknown.fail (rowLabel (i, row) + " sets \"" + id + "\"");

                // try_emplace leaves an existing entry alone and tells whether this is the first
                // use. The map sorts by id, so the order of first use has to be kept in its own
                // vector.
                auto [it, isNew] = seen.try_emplace (id);
                if (isNew)
                {
                    firstUse.push_back (id);
                    it->second.lowest = it->second.highest = value;
                }
                // Counts occurrences, which equals the number of presets only while no row repeats
                // an id; a repeat is reported separately above.
                ++it->second.presets;
                it->second.lowest = std::min (it->second.lowest, value);
                it->second.highest = std::max (it->second.highest, value);
            }
        }

        EXPECT_EQ (pairs, fig.pairs) << key << ": pairs";
        EXPECT_EQ (minPairs, fig.minPairs) << key << ": fewest pairs in a row";
        EXPECT_EQ (maxPairs, fig.maxPairs) << key << ": most pairs in a row";

        std::vector<std::string> expectedFirstUse;
        for (const auto& idFig : fig.ids)
        {
            const std::string id = idFig.id;
            expectedFirstUse.push_back (id);
            const auto it = seen.find (id);
            if (it == seen.end())
            {
                ADD_FAILURE() << key << "." << id << ": set by no preset, expected " << idFig.presets;
                // There is no entry to read figures from, so the comparisons below must be
                // skipped.
                continue;
            }
            EXPECT_EQ (it->second.presets, idFig.presets) << key << "." << id << ": presets that set it";
            EXPECT_EQ (it->second.lowest, idFig.lowest) << key << "." << id << ": lowest value";
            EXPECT_EQ (it->second.highest, idFig.highest) << key << "." << id << ": highest value";
        }
        for (const auto& id : firstUse)
            if (std::find (expectedFirstUse.begin(), expectedFirstUse.end(), id) == expectedFirstUse.end())
                ADD_FAILURE() << key << "." << id << ": set by " << seen[id].presets << " presets, expected by none";
        // Order is compared only when both lists hold the same ids. Otherwise the missing or extra
        // ids are already reported, and a list mismatch would only repeat them.
        if (std::is_permutation (firstUse.begin(), firstUse.end(), expectedFirstUse.begin(), expectedFirstUse.end()))
        {
            EXPECT_EQ (firstUse, expectedFirstUse) << key << ": ids in order of first use";
        }

        CappedReport nameOrder (key + ": names in table order");
        // Runs to the longer of the two lists, so both missing and surplus presets are named.
        for (size_t k = 0; k < std::max (rows.size(), fig.names.size()); ++k)
        {
            const std::string expected = k < fig.names.size() ? fig.names[k] : "(no row)";
            const std::string actual = k < rows.size() && table[rows[k]].name != nullptr ? table[rows[k]].name : "(no row)";
            if (actual != expected)
                nameOrder.fail ("preset " + std::to_string (k) + " of the effect is \"" + actual + "\", expected \"" + expected +
                                "\"");
        }
    }

    // Names shared between effects, and the one name that is not ASCII.
    {
        std::map<std::string, std::set<int>> effectsByName;
        const std::string iskelma = "Pop: Iskelm\xc3\xa4";
        CappedReport nonAscii ("names must be ASCII except \"Pop: Iskelm\xc3\xa4\"");
        for (size_t i = 0; i < table.size(); ++i)
        {
            const std::string name = table[i].name != nullptr ? table[i].name : "";
            // A set of effects, so a name used twice inside one effect does not count as shared.
            effectsByName[name].insert (table[i].effectIndex);
            // The cast matters where char is signed: the byte 0xc3 would be -61 there and pass as
            // below 0x80.
            const bool ascii = std::all_of (name.begin(), name.end(), [] (char c) { return (unsigned char) c < 0x80; });
            if (!ascii && name != iskelma)
                nonAscii.fail (rowLabel (i, table[i]));
        }

        std::set<std::string> shared, expectedShared;
        for (const auto& [name, effects] : effectsByName)
            if (effects.size() > 1)
                shared.insert (name);
        for (const auto* name : ruvo::testdata::sharedNames())
            expectedShared.insert (name);
        EXPECT_EQ (shared, expectedShared) << "names used by more than one effect";
    }

    for (const auto& expected : ruvo::testdata::expectedRows())
    {
        const auto label = "row " + std::to_string (expected.row) + " \"" + expected.name + "\"";
        // Checked before the cast to size_t, which would turn a negative row into a huge index.
        if (!juce::isPositiveAndBelow (expected.row, (int) table.size()))
        {
            ADD_FAILURE() << label << ": missing";
            continue;
        }
        const auto& row = table[(size_t) expected.row];
        EXPECT_EQ (row.effectIndex, expected.effectIndex) << label << ": effect";
        EXPECT_STREQ (row.name, expected.name) << label << ": name";

        // Ids are copied into strings so that they compare by text and not by pointer. Order and
        // repeats count as well, and values must match exactly.
        std::vector<std::pair<std::string, float>> actualValues, expectedValues;
        for (const auto& [id, value] : row.values)
            actualValues.emplace_back (id, value);
        for (const auto& [id, value] : expected.values)
            expectedValues.emplace_back (id, value);
        EXPECT_EQ (actualValues, expectedValues) << label << ": values";
    }
}
