// Room for the output image: before the input image is duplicated, the
// file system that will hold the copy must have room for it, so that a run
// never fills a disk half-way and fails with "No space left on device".
//
// A file system that shares extents between files (copy-on-write: btrfs,
// XFS with reflinks) makes the copy without new room for its data; there
// the image needs nothing up front. An output file that is there with
// another size is replaced, so its own bytes count as room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex {

// What a duplication needs and what the output's file system offers.
struct OutputRoom {
    uint64_t imageSize = 0;       // the input image's size
    uint64_t available = 0;       // free bytes for this program on the output's file system
    uint64_t replacedOutput = 0;  // bytes of an output file the copy replaces
    bool sharedExtents = false;   // the copy shares the input's extents
};

// The refusal for a duplication that does not fit, giving both figures;
// none when it fits.
std::optional<std::string> roomShortage(const std::string& output, const OutputRoom& room);

// "4.500.000.000 bytes (4,2 GB)": a size for people, in bytes and in the
// largest unit that keeps it above 1.
std::string sizeText(uint64_t bytes);

// Fails with roomShortage's text when duplicating `input` into `output`
// would not fit. Does nothing when no duplication will happen (the output
// is there at the input's size) or when the host can't tell the free room.
void checkRoomForOutput(const std::string& input, const std::string& output);

}  // namespace quorvex
