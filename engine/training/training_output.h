// What the trainers share for their output: where their files go (checked
// before any work, so a run never trains for hours into a directory that
// cannot take its files), and the standard output's number format, which a
// trainer changes while it prints and gives back as it found it.
#pragma once

#include <ios>
#include <iosfwd>
#include <string>

namespace ravek {

// The common start of a run's file paths: `models_dir` + "/" + `model_name`,
// or `model_name` alone for an empty directory (the current one, never the
// filesystem root). std::invalid_argument when the model name holds a path
// separator or NUL, or the directory does not exist, is not a directory or
// cannot be written to.
std::string checked_output_prefix(const std::string& models_dir, const std::string& model_name);

// Saves a stream's format state (flags, precision, fill) and puts the
// defaults in its place; the destructor restores the saved state, on every
// exit path.
class StreamFormatGuard {
public:
    explicit StreamFormatGuard(std::ostream& os);
    ~StreamFormatGuard();
    StreamFormatGuard(const StreamFormatGuard&) = delete;
    StreamFormatGuard& operator=(const StreamFormatGuard&) = delete;

private:
    std::ostream& os_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
    char fill_;
};

}  // namespace ravek
