#pragma once

// One word read as a field of a record, by the exact reader where the quick
// forms do not hold it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/base/numbers.h"
#include "converter/kernels/scan/plainnumbers.h"
#include "converter/kernels/scandata.h"

namespace {

// Appends a whole record to the part's columns, which have room for it.
inline void keepRecord(parsedPart& out, std::size_t& records, const partialRecord& record) {
    out.first[records] = record.first;
    out.height[records] = record.height;
    out.second[records] = record.second;
    ++records;
}

inline bool noteFailure(numberStatus status, const char* word, std::size_t length,
                        bool horizontalDouble, parsedPart& out) {
    out.failed = true;
    out.failure = status;
    out.badWord.assign(word, length);
    out.badWordIsHorizontalDouble = horizontalDouble;
    return false;
}

// One word as the field its role says; false, with the failure noted in
// `out`, when it is not a number. `digitMask` marks the digits of a word of
// at most 16 characters.
inline bool readField(const char* word, std::size_t length, std::uint32_t digitMask,
                      fieldRole role, bool doubleHorizontal, partialRecord& record,
                      parsedPart& out) {
    const bool isShort = length <= 16;
    const std::string_view text(word, length);
    if (role == fieldRole::ignored) {
        if (isShort && isPlainDecimal(word, length, digitMask)) return true;
        // With an exponent: inside the float range whenever the quick form
        // holds the value exactly.
        quickDecimal shortForm{};
        if (isShort && scanMasked(word, length, digitMask, shortForm) && quickFits(shortForm)) {
            return true;
        }
        const numberStatus status = checkFloat(text);
        return status == numberStatus::ok || noteFailure(status, word, length, false, out);
    }
    quickDecimal q{};
    const bool quick = isShort ? scanMasked(word, length, digitMask, q)
                               : scanQuick(word, word + length, q);
    numberStatus status = numberStatus::ok;
    bool wide = false;
    if (role == fieldRole::height) {
        if (!quick || !quickFloat(q, record.height)) status = parseFloat(text, record.height);
    } else {
        double& value = role == fieldRole::first ? record.first : record.second;
        if (doubleHorizontal) {
            wide = true;
            if (!quick || !quickDouble(q, value)) status = parseDouble(text, value);
        } else {
            float f = 0.0f;
            if (!quick || !quickFloat(q, f)) status = parseFloat(text, f);
            value = f;
        }
    }
    return status == numberStatus::ok || noteFailure(status, word, length, wide, out);
}

}  // namespace
