// Property-file target: the first byte chooses the kind of file, the rest is its text. Any text
// parses within the record's bounds (lines, kept errors, texts NUL-terminated, numbers within
// their rows), and an accepted file applies to a surface and to every effect target.
#include "renderer/props/r_props.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The search stops at size, so a text that lacks its NUL is not read past its array.
bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// PK_SKIN_N falls back to a row of its own when the table has none for it. Null means an unknown
// key, which the caller treats as a failure.
const propkey_t* Row(int id)
{
    for (const propkey_t& row : kPropKeys)
        if (row.id == id) return &row;
    return id == PK_SKIN_N ? &kPropSkinN : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const auto kind = static_cast<propsfilekind_t>(data[0] % 4);
    // The parser gets a C string, so a NUL byte in the input ends the text there.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The record is reused between inputs and not cleared here, so the checks below depend on
    // Props_Parse setting its counts afresh.
    static auto file = std::make_unique<propsfile_t>();
    const int errors = Props_Parse(text.c_str(), "fuzz.props", kind, file.get());
    if (errors != file->error_count || file->line_count < 0 || file->line_count > kPropsMaxLines ||
        file->kept_errors > kPropsMaxKeptErrors || file->kept_errors > file->error_count)
        abort();
    for (int i = 0; i < file->kept_errors; i++)
        if (!Terminated(file->errors[i].text, sizeof file->errors[i].text) || file->errors[i].line < 1) abort();
    for (int i = 0; i < file->line_count; i++) {
        const propsline_t& l = file->lines[i];
        const propkey_t* row = Row(l.key);
        if (!row || !Terminated(l.file, sizeof l.file) || !Terminated(l.block_name, sizeof l.block_name)) abort();
        // Bounds the count before the loop below uses it to index numbers.
        if (l.count < 0 || l.count > 10) abort();
        if (row->max_count > 0) {
            if (l.count < row->min_count || l.count > row->max_count) abort();
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // also aborts.
            for (int n = 0; n < l.count; n++)
                if (!(l.numbers[n] >= row->low && l.numbers[n] <= row->high)) abort();
        }
        if (l.file[0] && !Props_IsGamePath(l.file)) abort();
    }
    // A text with errors has had its record checked by now, but is not applied to anything.
    if (errors) return 0;
    surfmaterial_t surface;
    // The product is cut to 32 bits: a size of 2 gives 1013904226.
    Props_BuildSurfaceMaterial(&surface, static_cast<uint32_t>(size * 2654435761u), file.get());
    for (int target = 0; target < FXT_COUNT; target++) {
        fx_props_t fx, defaults;
        Props_EffectDefaults(&fx);
        Props_SfxTypeDefaults(&fx, target, "sprites/x.sp2", true, nullptr);
        // Copied before the file's lines are applied, so the comparison below sees only what those
        // lines changed.
        defaults = fx;
        Props_ApplyEffectLines(&fx, target, file.get(), 5, "fuzz.props");
        Props_EffectDiffers(&fx, &defaults);
        if (!Terminated(fx.texture, sizeof fx.texture) || fx.frames[0] < 1 || fx.frames[0] > 16) abort();
    }
    return 0;
}
