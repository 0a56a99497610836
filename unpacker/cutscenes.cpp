/*
 * Copies cutscene movies out of a disc image, splitting each into a video file and one WAV file
 * per audio track. A table address in the executable is turned into an image offset and
 * bounds-checked once; the movies are then handled by number, their descriptors lying on both
 * sides of that offset. Each movie is read whole into memory and demultiplexed, and its audio is
 * decoded piece by piece into a WAV sink. A descriptor is first read unchecked, to describe the
 * item to the policy, and checked only inside the policy's callback.
 */
#include "unpacker/cutscenes.h"

#include <algorithm>
#include <vector>

#include "common/atomic_file.h"
#include "common/console.h"
#include "common/message.h"
#include "common/names.h"
#include "common/text.h"
#include "unpacker/adpcm_wav.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/level_tables.h"
#include "unpacker/pss_demux.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kCutsceneDescriptorSize = 32;

// Two channels are written frame by frame while both have samples; the longer channel's extra
// samples are dropped.
std::uint64_t WriteStereoFrames(const PssStreams::Audio& track, const WavSampleSink& sink) {
  PssChannelDecoder leftDecoder(track, 0);
  PssChannelDecoder rightDecoder(track, 1);
  std::vector<std::int16_t> left, right, frames;
  std::size_t leftUsed = 0, rightUsed = 0;
  bool leftMore = true, rightMore = true;
  // Counts left/right pairs, not single samples.
  std::uint64_t written = 0;
  for (;;) {
    // The decoders may hand out pieces of different lengths, so each side is refilled only when
    // used up. With 56 samples on the left and 28 on the right, 28 pairs go out and only the right
    // side is refilled. Starting the loop again after a refill lets an empty piece be followed by
    // another request instead of passing for the end.
    if (leftUsed == left.size() && leftMore) {
      leftMore = leftDecoder.Next(left);
      leftUsed = 0;
      continue;
    }
    if (rightUsed == right.size() && rightMore) {
      rightMore = rightDecoder.Next(right);
      rightUsed = 0;
      continue;
    }
    const std::size_t count = std::min(left.size() - leftUsed, right.size() - rightUsed);
    if (count == 0) return written;  // one channel has ended
    frames.resize(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      frames[2 * i] = left[leftUsed + i];
      frames[2 * i + 1] = right[rightUsed + i];
    }
    sink(frames);
    leftUsed += count;
    rightUsed += count;
    written += count;
  }
}

std::uint64_t WriteMonoFrames(const PssStreams::Audio& track, const WavSampleSink& sink) {
  std::uint64_t written = 0;
  std::vector<std::int16_t> samples;
  for (PssChannelDecoder decoder(track, 0); decoder.Next(samples);) {
    // An empty piece is not the end; only a false result from Next is.
    if (samples.empty()) continue;
    sink(samples);
    written += samples.size();
  }
  return written;
}

void WriteTrack(const PssStreams::Audio& track, const OutputTree& tree, const std::filesystem::path& relative) {
  WriteWavStream(tree, relative, track.channels, track.sampleRate, [&](const WavSampleSink& sink) {
    const std::uint64_t frames = track.channels == 2 ? WriteStereoFrames(track, sink) : WriteMonoFrames(track, sink);
    // Thrown inside the producer, so the atomic writer abandons the file and an older WAV stays. A
    // stereo track with one silent-ended channel that gave no samples also lands here, as no pair
    // was formed.
    if (frames == 0) Fail("Audio decoder produced no samples");
  });
}

}  // namespace


// Requires room for the extra descriptors before the table and the forward ones after it. With an
// extraCount of 2, at least 64 bytes must precede the table; this keeps the subtraction in
// ClaimedCutscene from wrapping below zero.
std::uint64_t LocateCutsceneTable(const IsoReader& reader, const IsoFile& executable, std::uint32_t tableAddress,
                                  const std::string& discName, std::uint32_t extraCount) {
  const std::uint64_t table = VaToIsoOffset(reader, executable, tableAddress);
  const std::uint64_t backwardBytes = std::uint64_t{extraCount} * kCutsceneDescriptorSize;
  const std::uint64_t forwardBytes = kForwardCutscenes * kCutsceneDescriptorSize;
  if (table < backwardBytes || table + forwardBytes > reader.Size())
    Fail(discName, " cutscene table lies outside the executable");
  return table;
}

// Numbers from kForwardCutscenes on run backwards: the first is 32 bytes before the table, the
// next 64. The result is only what the descriptor claims, and may point outside the image.
CutsceneLocation ClaimedCutscene(const IsoReader& reader, std::uint64_t table, std::uint64_t number) {
  const std::uint64_t at = number < kForwardCutscenes
                               ? table + number * kCutsceneDescriptorSize
                               : table - (number - kForwardCutscenes + 1) * kCutsceneDescriptorSize;
  const LevelDescriptor descriptor = ReadLevelDescriptor(reader, at);  // the same 32-byte layout
  // The sector is widened before multiplying, since byte offsets can pass 32 bits.
  return {std::uint64_t{descriptor.sector} * kIsoBlockSize, descriptor.size, descriptor.identity};
}

CutsceneLocation ReadCutsceneLocation(const IsoReader& reader, std::uint64_t table, std::uint64_t number,
                                      const std::string& discName) {
  const CutsceneLocation location = ClaimedCutscene(reader, table, number);
  // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed that
  // could overflow.
  if (location.size == 0 || location.offset > reader.Size() || location.size > reader.Size() - location.offset)
    Fail("Invalid ", discName, " cutscene descriptor ", number);
  return location;
}

void ExtractCutscenes(const IsoReader& reader, ProgressReporter& progress, const IsoFile& executable, const OutputTree& tree,
                      const std::filesystem::path& folder,
                      std::uint32_t tableAddress, std::span<const std::string_view> languages,
                      const std::string& discName, std::uint32_t extraCount, const ItemPolicy& policy) {
  const std::uint64_t table = LocateCutsceneTable(reader, executable, tableAddress, discName, extraCount);
  tree.CreateFolders(folder);

  const std::uint64_t count = std::uint64_t{kForwardCutscenes} + extraCount;
  // Every movie is read into this one buffer: it grows to the largest movie and its memory is
  // touched once, not once per movie.
  std::vector<std::byte> movie;
  for (std::uint64_t i = 0; i < count; ++i) {
    progress.Report(ExtractionStage::Cutscenes, PathFromUtf8(Message("Cutscene ", i)));
    const CutsceneLocation claimed = ClaimedCutscene(reader, table, i);
    policy.Item({CutsceneItemName(i), claimed.offset, claimed.size}, [&] {
      const CutsceneLocation location = ReadCutsceneLocation(reader, table, i, discName);
      reader.Read(location.offset, location.size, movie, progress);
      const PssStreams streams = DemultiplexPss(movie, progress);
      // Checked before the first write, so an incomplete movie creates no files.
      if (streams.video.Empty() || streams.audio.empty()) Fail("The PSS streams are incomplete");

      const std::filesystem::path videoPath = folder / CutsceneVideoName(i);
      const std::string videoName = PathToUtf8(tree.PathOf(videoPath));
      tree.Write(videoPath, WriteMessages(WriteWording::Write, videoName),
                          [&](std::ostream& out) { streams.video.WriteTo(out); });

      for (const PssStreams::Audio& track : streams.audio) {
        // Stream ids count from 1: with five languages, id 5 takes the last name, while 0 or 6
        // puts the track directly in the cutscene folder.
        const bool hasLanguage = track.streamId >= 1 && track.streamId <= languages.size();
        const std::filesystem::path trackFolder =
            hasLanguage ? folder / PathFromUtf8(languages[track.streamId - 1]) : folder;
        tree.CreateFolders(trackFolder);
        WriteTrack(track, tree, trackFolder / CutsceneAudioName(i));
      }
      progress.Line(Message("Cutscene ", i, ": identity=", PrefixedHex(location.identity), " ", videoName, " (",
                                     streams.video.Size(), " bytes), ", streams.audio.size(),
                                     " language audio stream(s)\n"));
    });
    // Reached only if the policy's call returns; an exception leaving it ends the loop with this
    // item uncounted.
    progress.FinishItem();
  }
}

}  // namespace lumo::pal
