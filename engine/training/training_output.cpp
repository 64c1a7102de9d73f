/*
 * Checks the directory and name that prefix a run's output files before any work starts, and swaps
 * an output stream's number format for the defaults, restoring the saved format when the guard is
 * destroyed.
 */
#include "training/training_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>

#include "core/printable.h"

namespace ravek {

std::string checked_output_prefix(const std::string& models_dir, const std::string& model_name) {
    // A NUL would end the file name there: named as such, with the name shown whole.
    if (model_name.find('\0') != std::string::npos)
        throw std::invalid_argument("model_name must not hold a NUL character: " + printable(model_name));
    // With no '/' allowed, the name cannot lead outside models_dir.
    if (model_name.find('/') != std::string::npos)
        throw std::invalid_argument("model_name must not hold a path separator: " + printable(model_name));
    if (models_dir.find('\0') != std::string::npos)
        throw std::invalid_argument("models_dir must not hold a NUL character");
    // An empty directory is checked as "." but leaves the returned prefix as the bare model name.
    const std::string dir = models_dir.empty() ? "." : models_dir;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::invalid_argument("models_dir is not an existing directory: " + dir);
    // Creating files needs both write and search permission on the directory; access tests these
    // against the real user and group IDs.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        throw std::invalid_argument("models_dir is not writable: " + dir);
    return models_dir.empty() ? model_name : models_dir + "/" + model_name;
}

StreamFormatGuard::StreamFormatGuard(std::ostream& os)
    : os_(os), flags_(os.flags()), precision_(os.precision()), fill_(os.fill()) {
    // Width is reset here but not saved, so the destructor leaves it as the last output left it.
    os_.flags(std::ios_base::dec | std::ios_base::skipws);
    os_.precision(6);
    os_.fill(' ');
    os_.width(0);
}

StreamFormatGuard::~StreamFormatGuard() {
    os_.flags(flags_);
    os_.precision(precision_);
    os_.fill(fill_);
}

}  // namespace ravek
