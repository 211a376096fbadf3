// Writes the fuzzers' seeds: real saved state blocks and saved preset files of the current
// build, and the built Ruvo.vst3's component states in each way a host delivers them, so that
// fuzzing starts from what Ruvo itself writes.
//   ruvo_fuzz_seeds <state seed folder> <preset seed folder> [<VST3 state seed folder>]
#include "FuzzChecks.h"
#include "Vst3StateRoad.h"
#include "processor/EffectRegistry.h"

#include <initializer_list>
#include <iostream>
#include <tuple>

namespace
{
// Gives each ranged parameter a random value that its range can hold: the round trip through
// convertFrom0to1 and convertTo0to1 snaps the raw draw to a legal step. The draws follow parameter
// order, so a given seed repeats the same values while the parameter list stays the same.
void scramble (ruvo::RuvoProcessor& processor, juce::int64 seed)
{
    juce::Random random (seed);
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            p->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat())));
}

// Each seed is a header followed by the component state. A first byte of 0 stands alone; a first
// byte of 1 is followed by the error in the declared size (four bytes, lowest first) and the piece
// size less one. False if the plug-in does not load or a write fails.
bool writeVst3Seeds (const juce::File& folder)
{
    ruvo::fuzz::Vst3StateRoad road (RUVO_VST3_PATH);
    if (! road.isLoaded())
        return false;
    const auto write = [&] (const juce::String& name, std::initializer_list<juce::uint8> header, const juce::MemoryBlock& state)
    {
        juce::MemoryBlock seed (header.begin(), header.size());
        seed.append (state.getData(), state.getSize());
        return folder.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
    };
    // Taken before the parameters are changed below, so it holds the state as loaded.
    bool ok = write ("host-default", { 0 }, road.componentState());

    juce::Random random (7);
    for (auto* p : road.plugin().getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    road.settle();
    const auto state = road.componentState();
    // Negated in the last stream below, it cancels the whole size: a 1000-byte state gets an error
    // of -1000, which declares 0.
    const auto n = (juce::int32) state.getSize();
    // The write stands before && ok, so an earlier failure does not skip it.
    ok = write ("host-scrambled", { 0 }, state) && ok;
    // Streams: the size declared (here exact, 4096 more, 64 fewer, none) and the piece size.
    for (const auto& [name, sizeError, piece] : { std::tuple<const char*, juce::int32, int> { "stream-exact-in-pieces", 0, 64 },
                                                  { "stream-declares-more", 4096, 256 },
                                                  { "stream-declares-less", -64, 16 },
                                                  { "stream-declares-nothing", -n, 200 } })
    {
        // Unsigned, so that the shifts below split a negative error cleanly: -64 is 0xffffffc0,
        // written as c0 ff ff ff.
        const auto e = (juce::uint32) sizeError;
        // Storing the piece less one lets sizes 1 to 256 fit a byte: 256 becomes 255.
        ok = write (name, { 1, (juce::uint8) e, (juce::uint8) (e >> 8), (juce::uint8) (e >> 16), (juce::uint8) (e >> 24), (juce::uint8) (piece - 1) },
                    state)
             && ok;
    }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::cerr << "usage: ruvo_fuzz_seeds <state seed folder> <preset seed folder> [<VST3 state seed folder>]\n";
        return 2;
    }
    // Declared before the processor, so JUCE is still up when the processor is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is taken as
    // it is.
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
    scramble (processor, 1);
    processor.lines.switchTo (1);
    scramble (processor, 2);
    processor.lines.copyCurrentTo (3);
    processor.uiAdvanced = true;
    // The name has a colon and a letter outside ASCII, hence fromUTF8.
    processor.presetStore.setCurrentName (juce::String::fromUTF8 ("Pop: Iskelm\xc3\xa4"));
    ok = writeState ("scrambled-state-with-lines") && ok;

    // One saved preset per effect, straight from the store's writer.
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruvo_seeds_" + juce::Uuid().toString());
    // Must precede the saves, which would otherwise go to the store's previous folder.
    processor.presetStore.presetsFolder = temporary;
    for (int effect = 0; effect < ruvo::numEffects; ++effect)
    {
        // A seed of its own for each effect: effect 3 scrambles with 103.
        scramble (processor, 100 + effect);
        ok = processor.presetStore.saveUserPreset (effect, "Seed " + juce::String (effect)) && ok;
        // Has to match the name just saved, or the copy finds no file.
        const auto file = processor.presetStore.getEffectFolder (effect).getChildFile ("Seed " + juce::String (effect) + ".ruvopreset");
        ok = file.copyFileTo (presetFolder.getChildFile (ruvo::getEffectKey (effect) + ".ruvopreset")) && ok;
    }
    temporary.deleteRecursively();

    if (argc == 4)
    {
        const juce::File vst3Folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
        ok = vst3Folder.createDirectory().wasOk() && writeVst3Seeds (vst3Folder) && ok;
    }
    return ok ? 0 : 1;
}
