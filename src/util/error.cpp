/*
 * Builds Error values: a leaf text, an operating-system cause described from errno, and context
 * texts stacked in front so the chain runs outermost first. message() joins that chain with ": ",
 * and result_misuse prints a misused Result's message to stderr and aborts.
 */
#include "util/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/result.h"

namespace vantrel {

Error::Error(std::string text) { chain_.push_back(std::move(text)); }

std::string os_error_description(int code) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be `buf`.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(code, buf, sizeof buf);
    return text;
#else
    // The XSI variant returns nonzero when it cannot describe the code, and the text then falls
    // back to "Unknown error N".
    if (strerror_r(code, buf, sizeof buf) != 0) return "Unknown error " + std::to_string(code);
    return buf;
#endif
}

Error Error::from_os(int code) {
    Error e(os_error_description(code) + " (os error " + std::to_string(code) + ")");
    // Only from_os sets os_code_; a later context() moves the whole error, so the code survives
    // wrapping.
    e.os_code_ = code;
    return e;
}

Error Error::last_os() { return from_os(errno); }

Error Error::context(std::string text) && {
    // Inserting at the front keeps the chain outermost-first: context("b") on "a" gives the
    // message "b: a".
    chain_.insert(chain_.begin(), std::move(text));
    return std::move(*this);
}

Error Error::context(std::string text) const& {
    // Copies so the original keeps its chain, then reuses the rvalue overload.
    Error copy = *this;
    return std::move(copy).context(std::move(text));
}

const std::string& Error::outermost() const {
    // The static empty string lets a default Error, which has no texts, still return a reference.
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
}

std::string Error::message() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

namespace detail {

void result_misuse(const char* what, const Error* error) {
    std::string text = std::string("vantrel: misused Result: ") + what;
    if (error) text += " (" + error->message() + ")";
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

}  // namespace detail

}  // namespace vantrel
