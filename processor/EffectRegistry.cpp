/*
 * Holds the fixed table that describes the effects and builds one object for each row. A row's
 * position, its id column and the object's position in the created list are the same number, and
 * that number is the effect index used for parameter prefixes, labels and switching. Adding or
 * moving an effect therefore means changing the table, createAllEffects and numEffects together.
 */
#include "processor/EffectRegistry.h"

#include "effects/Bittikrassari.h"
#include "effects/Chorus.h"
#include "effects/Diiassari.h"
#include "effects/Diilei.h"
#include "effects/Dissari.h"
#include "effects/Feisseri.h"
#include "effects/Flainsari.h"
#include "effects/Iikuu.h"
#include "effects/Limitteri.h"
#include "effects/Masteri.h"
#include "effects/Moltibandi.h"
#include "effects/Nakkimuki.h"
#include "effects/Presoori.h"
#include "effects/Riiverbi.h"

namespace ruvo
{

// The key goes into parameter ids and preset folder names, so changing one cuts the link to stored
// data, whereas a display name can change freely. Names with accented letters are written as UTF-8
// bytes. A hex escape swallows every hex digit after it, so a letter a to f right behind one needs
// a split string literal. The views point at literals and stay valid for the whole run.
const std::array<EffectInfo, numEffects> effectRegistry { {
    { 0, "iikuu", "Iikuu", "Parametric EQ", "HIFK", 0xFF0B1430, 0xFF16224A, 0xFFD2122E, 0xFF1D3F8F, 0xFFFFFFFF, 0xFFFFFFFF },
    { 1, "moltibandi", "MultiKompro", "Multiband Compressor", "K\xc3\xa4rp\xc3\xa4t", 0xFF0D0D0D, 0xFF1C1C1C, 0xFFFFCC00, 0xFF3A3A3A, 0xFFFFFFFF, 0xFFF2F2F2 },
    { 2, "masteri", "Maisteri", "Mastering Suite", "Leijonat", 0xFF061A40, 0xFF0C2A63, 0xFF1E5BD8, 0xFFF5F7FB, 0xFFD4AF37, 0xFFFFFFFF },
    { 3, "presoori", "PaineKompura", "Compressor", "\xc3\x84ss\xc3\xa4t", 0xFF120707, 0xFF241010, 0xFFD71920, 0xFF111111, 0xFFF4F4F4, 0xFFF4F4F4 },
    { 4, "diilei", "Kaikuu", "Delay", "TPS", 0xFF0A0A0A, 0xFF1E1E1E, 0xFFF0F0F0, 0xFF5A5A5A, 0xFFC8B27A, 0xFFF0F0F0 },
    { 5, "riiverbi", "Kaivo", "Reverb", "Lukko", 0xFF07182E, 0xFF0F2B4F, 0xFF2A6FDB, 0xFFE8EEF7, 0xFFC9302C, 0xFFFFFFFF },
    { 6, "flainsari", "V\xc3\xa4p\xc3\xa4tt\xc3\xa4j\xc3\xa4", "Retro Flanger", "Jokerit (90s)", 0xFF120A18, 0xFF22142E, 0xFFE0262F, 0xFF7A3FB0, 0xFF00E5FF, 0xFFF7F0FF },
    { 7, "feisseri", "Piu-Pau", "Phaser", "Pelicans", 0xFF081A2B, 0xFF0F2D47, 0xFF3FA9F5, 0xFF1B4F8A, 0xFFFFFFFF, 0xFFEEF7FF },
    { 8, "dissari", "R\xc3\xa4yh\xc3\xa4\xc3\xa4j\xc3\xa4", "Distortion", "JYP", 0xFF100606, 0xFF1F0C0C, 0xFFE2231A, 0xFF0D0D0D, 0xFFFF8A00, 0xFFF7EEEE },
    { 9, "bittikrassari", "Murskaaja", "Bitcrusher", "KooKoo", 0xFF101010, 0xFF1E1E1E, 0xFFFF6A13, 0xFF2B2B2B, 0xFF7CFF4F, 0xFFF5F5F5 },
    { 10, "nakkimuki", "Nakkimuki", "Fattener", "KalPa", 0xFF15110A, 0xFF2A2114, 0xFFFFC20E, 0xFF111111, 0xFFD9622B, 0xFFFFF6E0 },
    { 11, "limitteri", "Kuri-Kalle", "Hard Limiter", "SaiPa", 0xFF0E0E0E, 0xFF1D1D1D, 0xFFF7D117, 0xFF2C2C2C, 0xFFFFFFFF, 0xFFF5F5F5 },
    { 12, "diiassari", "Shhh!", "De-Esser", "Vaasan Sport", 0xFF1A0B0D, 0xFF2C1418, 0xFFD2232A, 0xFFF4F4F4, 0xFF8FB8DE, 0xFFFFFFFF },
    { 13, "chorus", "Monistaja", "Chorus", "Jukurit", 0xFF071226, 0xFF0E2144, 0xFFFFD200, 0xFF1F4FA3, 0xFF6CC0FF, 0xFFFFFFFF },
} };

const std::array<EffectInfo, numEffects>& getEffectRegistry() { return effectRegistry; }

// There is no range check: index must be 0 to numEffects - 1. A negative one turns into a huge
// size_t and reads outside the table.
const EffectInfo& getEffectInfo (int index) { return effectRegistry[(size_t) index]; }

std::string getEffectLabel (int index)
{
    // Index 0 gives "Iikuu (Parametric EQ)". The result holds UTF-8 bytes, so convert it with
    // juce::String::fromUTF8 for display.
    const auto& info = getEffectInfo (index);
    std::string label (info.displayName);
    label += " (";
    label += info.description;
    label += ")";
    return label;
}

std::vector<std::unique_ptr<EffectBase>> createAllEffects()
{
    std::vector<std::unique_ptr<EffectBase>> effects;
    effects.reserve (numEffects);
    // The order must follow the table rows. EffectSwitcher picks an effect by its position in this
    // list, while the effect finds its own key and name through its type id; swapping two lines
    // would run one effect under the other's index.
    effects.push_back (std::make_unique<Iikuu>());
    effects.push_back (std::make_unique<Moltibandi>());
    effects.push_back (std::make_unique<Masteri>());
    effects.push_back (std::make_unique<Presoori>());
    effects.push_back (std::make_unique<Diilei>());
    effects.push_back (std::make_unique<Riiverbi>());
    effects.push_back (std::make_unique<Flainsari>());
    effects.push_back (std::make_unique<Feisseri>());
    effects.push_back (std::make_unique<Dissari>());
    effects.push_back (std::make_unique<Bittikrassari>());
    effects.push_back (std::make_unique<Nakkimuki>());
    effects.push_back (std::make_unique<Limitteri>());
    effects.push_back (std::make_unique<Diiassari>());
    effects.push_back (std::make_unique<Chorus>());
    return effects;
}

} // namespace ruvo
