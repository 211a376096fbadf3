// Writes the fuzzers' seeds: real saved state blocks and saved preset files of the current
// build, so that fuzzing starts from what Ruvo itself writes.
//   ruvo_fuzz_seeds <state seed folder> <preset seed folder>
#include "FuzzChecks.h"
#include "processor/EffectRegistry.h"

#include <iostream>

namespace
{
// The same seed draws the same values for an unchanged parameter list, so a rerun of the tool
// repeats its settings.
void scramble (ruvo::RuvoProcessor& processor, juce::int64 seed)
{
    juce::Random random (seed);
    // Going to the plain value and back snaps each draw to one the parameter can hold: 0.7 on an
    // on/off parameter becomes 1.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            p->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat())));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: ruvo_fuzz_seeds <state seed folder> <preset seed folder>\n";
        return 2;
    }
    // Declared before the processor so that JUCE is still running when the processor is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File stateFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File presetFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    if (stateFolder.createDirectory().failed() || presetFolder.createDirectory().failed())
        return 1;

    ruvo::RuvoProcessor processor;
    const auto writeState = [&] (const juce::String& name)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return stateFolder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
    };
    bool ok = writeState ("default-state");
    // From here to the second write, everything StateFingerprint compares is changed: parameter
    // values, lines, view mode and preset name, the last with a two-byte UTF-8 letter.
    scramble (processor, 1);
    processor.lines.switchTo (1);
    scramble (processor, 2);
    processor.lines.copyCurrentTo (3);
    processor.uiAdvanced = true;
    processor.presetStore.setCurrentName (juce::String::fromUTF8 ("Pop: Iskelm\xc3\xa4"));
    // The write stands left of && so that an earlier failure does not skip it.
    ok = writeState ("scrambled-state-with-lines") && ok;

    // One saved preset per effect, straight from the store's writer.
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruvo_seeds_" + juce::Uuid().toString());
    // Keeps the saves below out of the user's own presets folder.
    processor.presetStore.presetsFolder = temporary;
    for (int effect = 0; effect < ruvo::numEffects; ++effect)
    {
        scramble (processor, 100 + effect);
        ok = processor.presetStore.saveUserPreset (effect, "Seed " + juce::String (effect)) && ok;
        // Must match the file name saveUserPreset builds from the same name, "Seed 3.ruvopreset"
        // for effect 3.
        const auto file = processor.presetStore.getEffectFolder (effect).getChildFile ("Seed " + juce::String (effect) + ".ruvopreset");
        ok = file.copyFileTo (presetFolder.getChildFile (ruvo::getEffectKey (effect) + ".ruvopreset")) && ok;
    }
    temporary.deleteRecursively();
    return ok ? 0 : 1;
}
