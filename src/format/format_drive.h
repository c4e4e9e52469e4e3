#pragma once
// The format driver: formats a drive's new volume, labels it and reports its size and
// serial number, keeping the console lines of a format tool. The caller sees a code.
#include <string_view>

#include "format/format_context.h"
#include "platform/volume.h"

namespace stampline::format {

inline constexpr int FormatOk = 0;
inline constexpr int FormatFailed = -1;           // the format failed on every attempt
inline constexpr int FormatLabelTooLong = -2;     // FAT32 and a label of more than 11 characters
inline constexpr int FormatLabelFailed = -3;      // the label could not be set
inline constexpr int FormatNoVolumeInfo = -4;     // volume information could not be read
inline constexpr int FormatNoFreeSpace = -5;      // free space could not be read
inline constexpr int FormatNoVolumeInfoAgain = -6;

// The items of the "Format" box; only FAT32 has a formatter.
inline constexpr int FormatIndexFat32 = 0;
inline constexpr std::string_view FileSystemNames[] = {"FAT32", "NTFS", "FAT"};

// Rounds of label attempts while the volume stays held by another program (each round
// is retry_budget attempts one second apart). The port's time-out is not the only end.
inline constexpr int LabelAccessDeniedRounds = 3;

// Formats the volume at `volume_path` (named `drive_letter` in the messages), sets
// `label` and reads back volume information and free space. `quick_format` is kept for
// the callers; FAT32 writes only the system area either way. Returns one of the codes
// above.
int FormatDrive(FormatContext& context, std::string_view volume_path, char drive_letter, bool quick_format,
                std::string_view label, int format_index);

// "<text>: <message of the error>\n" on the console.
void ReportFormatError(Trace& out, std::string_view text, VolumeError error);

}  // namespace stampline::format
