/*
 * Builds the table of factory presets from one included row file per effect. PresetStore
 * identifies a factory preset by its position here, so listing and loading rely on the same row
 * order.
 */
#include "presets/FactoryPresets.h"

namespace ruvo
{

// The static table is initialised once even if threads race to the first call.
const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Each file holds the rows of one effect, in table order.
    static const std::vector<FactoryPreset> table {
#include "presets/factory/iikuu.inc"
#include "presets/factory/moltibandi.inc"
#include "presets/factory/masteri.inc"
#include "presets/factory/presoori.inc"
#include "presets/factory/diilei.inc"
#include "presets/factory/riiverbi.inc"
#include "presets/factory/flainsari.inc"
#include "presets/factory/feisseri.inc"
#include "presets/factory/dissari.inc"
#include "presets/factory/bittikrassari.inc"
#include "presets/factory/nakkimuki.inc"
#include "presets/factory/limitteri.inc"
#include "presets/factory/diiassari.inc"
#include "presets/factory/chorus.inc"
    };
    return table;
}

} // namespace ruvo
