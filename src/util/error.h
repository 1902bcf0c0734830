// The one error type of the system: a chain of context texts over a cause.
//
// An error is shown as its texts from the outermost in, joined by ": ".
// A cause that comes from the operating system reads as its description
// followed by " (os error N)".  Errors never cross a module boundary as
// exceptions; operations return Result<T>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

class Error {
public:
    Error() = default;
    // A leaf error with one text and no cause.
    explicit Error(std::string text);

    // The operating system's error `code` (an errno value) as a cause:
    // "{description} (os error {code})".
    static Error from_os(int code);
    // The same for the current value of errno.
    static Error last_os();

    // This error with `text` put in front as its new outermost context.
    Error context(std::string text) &&;
    Error context(std::string text) const&;

    // The outermost text alone (what the token mode prints).
    const std::string& outermost() const;
    // Every text from the outermost in, joined by ": ".
    std::string message() const;
    // The texts from the outermost in.
    const std::vector<std::string>& chain() const { return chain_; }
    // The errno of an operating-system cause at the bottom of the chain, else 0.
    int os_code() const { return os_code_; }

private:
    std::vector<std::string> chain_;
    int os_code_ = 0;
};

// The operating system's description of an errno value, without the number.
std::string os_error_description(int code);

}  // namespace vantrel
