// The rules that turn a job-list row into the output path, volume and aspect of its job. The Qt
// window and tessivane-cli both use them so a job comes out the same from either front end.
// Plain C++: no Qt, no FFmpeg.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::profiles {

// Answers whether a path is already taken. The default asks the file system.
using PathTakenFn = std::function<bool(const std::string& path)>;

// True when a file system entry exists under `path`.
bool PathExistsOnDisk(const std::string& path);

// "." followed by the output type in lower case: ".mp4" for "MP4".
std::string OutputExtension(std::string_view output_type);

// `path` with the extension of its file name (the last dot of the file name on) dropped and
// `extension` appended. A leading dot of the file name does not start an extension.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// The first of base + extension, base + "-1" + extension, base + "-2" + extension ... that is not
// taken, where base is `path` without its extension.
std::string MakeUniqueOutputName(const std::string& path, const std::string& extension,
                                 const PathTakenFn& taken = PathExistsOnDisk);

// The output path of one job: the output folder, the source's file name with its extension
// replaced by `extension`; with `overwrite` off the name is made unique. A path that names the
// source itself (same text after normalising, or the same file on disk) is never returned: such a
// job gets the next free name as if overwriting were off.
std::string MakeJobOutputPath(const std::string& source, const std::string& output_folder, const std::string& extension,
                              bool overwrite, const PathTakenFn& taken = PathExistsOnDisk);

// Volume track bar: 11 positions, 0% to 200% in steps of 20.
inline constexpr int kVolumePositions = 11;
inline constexpr int kDefaultVolumePosition = 5;

// Label text of a track bar position ("0%" ... "200%"); empty for a position outside 0..10.
std::string VolumeLabel(int position);
// Engine volume of a track bar position (1, 50, 100, ..., 255 at 5, ..., 600 at 10);
// nullopt outside 0..10.
std::optional<int> VolumeValueForPosition(int position);
// Engine volume for a percentage 0, 20, ..., 200; nullopt for any other number.
std::optional<int> VolumeValueForPercent(int percent);

// Items of the aspect ratio list.
enum class AspectChoice { kOriginal = 0, kStandard = 1, kWide = 2 };

// The ratio written when the row's frame size cannot be read.
inline constexpr const char* kFallbackAspectRatio = "1.3333";

// The `AspectRatio` text of a job: "4:3" and "16:9" for the fixed items; for "Original" the
// ratio of `video_size_cell` ("WxH"; blank means "640x480") rounded to 4 decimals and written
// as the shortest decimal text (1.3333, 1.7778, 1.25). An unreadable part or a height of 0
// gives kFallbackAspectRatio.
std::string AspectRatioText(AspectChoice choice, std::string_view video_size_cell);
// The same rule on the probed picture size itself: `width` or `height` negative means the source
// has no video stream (the ratio of 640x480 then), a height of 0 gives kFallbackAspectRatio.
std::string AspectRatioText(AspectChoice choice, int width, int height);

}  // namespace tessivane::profiles
