#pragma once

#include <optional>
#include <string>

namespace zolvat::platform {

// The general pasteboard: what the person copied last, as one plain string.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;
    virtual std::optional<std::string> string() const = 0;
};

// The application's own pasteboard, kept in the process; the desktop front end hands its text
// to the session's clipboard.
class InProcessPasteboard final : public Pasteboard {
public:
    void clearContents() override { text_.reset(); }
    void setString(const std::string& text) override { text_ = text; }
    std::optional<std::string> string() const override { return text_; }

private:
    std::optional<std::string> text_;
};

// The one general pasteboard of this process.
Pasteboard& generalPasteboard();

}  // namespace zolvat::platform
