/*
 * textbuild.h - a UTF-16 text built piece by piece, on the stack while it
 * is short: call signatures and class names that are made, compared and
 * dropped within one call need no kernel string.
 *
 * C++ only, for the engine's files.
 */
#ifndef XUSC_TEXTBUILD_H
#define XUSC_TEXTBUILD_H

#include "xu.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;

    /* XU_NOMEM when the text cannot grow; it is left as it was. */
    XUStatus append(const XUChar *text, size_t units)
    {
        if (length_ + units > capacity_ && !grow(length_ + units))
            return XU_NOMEM;
        if (units > 0)
            std::memcpy(text_ + length_, text, units * sizeof(XUChar));
        length_ += units;
        return XU_OK;
    }
    XUStatus appendLetter(char letter)
    {
        XUChar unit = static_cast<XUChar>(static_cast<unsigned char>(letter));
        return append(&unit, 1);
    }
    const XUChar *text() const { return text_; }
    size_t length() const { return length_; }
    /* Back to the first length units. */
    void cut(size_t length) { length_ = length < length_ ? length : length_; }

private:
    bool grow(size_t wanted)
    {
        size_t capacity = capacity_ * 2 > wanted ? capacity_ * 2 : wanted;
        std::unique_ptr<XUChar[]> bigger(new (std::nothrow) XUChar[capacity]);
        if (bigger == nullptr)
            return false;
        std::memcpy(bigger.get(), text_, length_ * sizeof(XUChar));
        heap_ = std::move(bigger);
        text_ = heap_.get();
        capacity_ = capacity;
        return true;
    }

    XUChar local_[128];
    std::unique_ptr<XUChar[]> heap_;
    XUChar *text_ = local_;
    size_t length_ = 0;
    size_t capacity_ = sizeof local_ / sizeof local_[0];
};

#endif /* XUSC_TEXTBUILD_H */
