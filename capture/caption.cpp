#include "caption.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "frameformat.h"
#include "graphics.h"
#include "programname.h"

namespace {

constexpr int TextMargin = 3;     // pixels between the outline and the first letter
constexpr int TextPixelSize = 12; // the text's em: capitals 9 rows tall, descenders 3 more
// Glyphs hinted vertically only, as desktops draw small text, and rendered in 256 greys.
constexpr FT_Int32 GlyphLoad = FT_LOAD_TARGET_LIGHT;

constexpr std::size_t MaxGlyphsKept = 1024; // per font

// The part of the picture the text may touch: [left, right) x [top, bottom).
struct Area {
    int left, top, right, bottom;
};

// A rendered glyph: its coverage in 256 greys and where its top left pixel lies from the pen.
struct Glyph {
    int left = 0;
    int top = 0; // rows above the baseline
    int width = 0;
    int rows = 0;
    std::vector<unsigned char> coverage; // rows x width, 255 fully inked
};

// The glyph slot's bitmap as a Glyph; empty for a colour bitmap, which the strip has no use for.
Glyph Copy(const FT_GlyphSlot slot) {
    const FT_Bitmap& bitmap = slot->bitmap;
    Glyph glyph;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
        return glyph;
    }
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = int(bitmap.width);
    glyph.rows = int(bitmap.rows);
    glyph.coverage.resize(std::size_t(glyph.width) * glyph.rows);
    for (int row = 0; row < glyph.rows; ++row) {
        const unsigned char* from = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        unsigned char* to = glyph.coverage.data() + std::size_t(row) * glyph.width;
        for (int column = 0; column < glyph.width; ++column) {
            to[column] = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY
                             ? from[column]
                             : (from[column >> 3] >> (7 - (column & 7)) & 1) * 255;
        }
    }
    return glyph;
}

// Darkens the picture's grey pixels under the glyph, whose top left pixel lands on (x0, y0), as
// far as it lies inside `area`.
void Blend(const Glyph& glyph, int x0, int y0, const Area& area, TBitmap& picture) {
    const int rowFrom = std::max(0, area.top - y0);
    const int rowTo = std::min(glyph.rows, area.bottom - y0);
    const int columnFrom = std::max(0, area.left - x0);
    const int columnTo = std::min(glyph.width, area.right - x0);
    for (int row = rowFrom; row < rowTo; ++row) {
        const unsigned char* ink = glyph.coverage.data() + std::size_t(row) * glyph.width;
        std::uint32_t* to = picture.Pixels() + std::size_t(y0 + row) * picture.Width();
        for (int column = columnFrom; column < columnTo; ++column) {
            std::uint32_t& pixel = to[x0 + column];
            pixel = (pixel & 0xFF) * (255u - ink[column]) / 255 * 0x010101u;
        }
    }
}

// Characters text[begin, end) drawn in one font, one script and one direction.
struct Run {
    unsigned begin;
    unsigned end;
    int font;  // index in the caption's font list
    int level; // the bidirectional algorithm's embedding level: odd for right to left
};

bool IsMark(hb_codepoint_t character) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), character)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

// The character's script, or HB_SCRIPT_COMMON for one that goes with any (digits, spaces,
// punctuation, marks).
hb_script_t ScriptOf(hb_codepoint_t character) {
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), character);
    return script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN ? HB_SCRIPT_COMMON : script;
}

} // namespace

// The fonts a caption is drawn with: fontconfig's choice for sans-serif, best first, and after
// it the fonts that add characters the better ones lack (CJK, for one). A font is opened the
// first time a character needs it and kept open.
class CaptionFonts {
  public:
    CaptionFonts();
    ~CaptionFonts();
    CaptionFonts(const CaptionFonts&) = delete;
    CaptionFonts& operator=(const CaptionFonts&) = delete;

    // False when no font could be opened: then nothing can be drawn.
    bool Usable() const { return primary_ >= 0; }

    // Draws `text` on one line from TextMargin pixels right of the area's left edge, vertically
    // centred on the first font's line, clipped to `area`.
    void Draw(const std::string& text, const Area& area, TBitmap& picture);

  private:
    struct Font {
        FcPattern* pattern = nullptr; // fontconfig's, in set_
        FcCharSet* charset = nullptr; // the characters the font has, in set_
        FT_Face face = nullptr;
        hb_font_t* shaper = nullptr;
        bool failed = false; // its file did not open as a font at the text's size
        std::unordered_map<hb_codepoint_t, Glyph> glyphs; // rendered so far, by glyph index
    };

    bool Open(Font& font);
    int FontFor(hb_codepoint_t character, int current);
    const Glyph& Render(Font& font, hb_codepoint_t index);
    std::vector<Run> Runs(const std::string& text);
    hb_position_t DrawRun(Font& font, const std::string& text, const Run& run, hb_position_t pen,
                          int baseline, const Area& area, TBitmap& picture);

    // The system's font configuration, loaded for the caption alone: what it finds and keeps is
    // released with the caption, and no other user of fontconfig in the process shares it.
    FcConfig* config_ = FcInitLoadConfigAndFonts();
    FcFontSet* set_ = nullptr;
    FT_Library library_ = nullptr;
    std::vector<Font> fonts_;
    int primary_ = -1; // the first font that opened: its line places the baseline
    hb_buffer_t* characters_ = hb_buffer_create();
    hb_buffer_t* glyphs_ = hb_buffer_create();
};

CaptionFonts::CaptionFonts() {
    FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (config_ != nullptr && query != nullptr) {
        FcConfigSubstitute(config_, query, FcMatchPattern);
        FcDefaultSubstitute(query);
        FcResult result;
        set_ = FcFontSort(config_, query, FcTrue, nullptr, &result);
    }
    if (query != nullptr) {
        FcPatternDestroy(query);
    }
    if (set_ != nullptr && FT_Init_FreeType(&library_) == 0) {
        for (int i = 0; i < set_->nfont; ++i) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(set_->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch) {
                Font& font = fonts_.emplace_back();
                font.pattern = set_->fonts[i];
                font.charset = charset;
            }
        }
        for (int i = 0; i < int(fonts_.size()) && primary_ < 0; ++i) {
            if (Open(fonts_[i])) {
                primary_ = i;
            }
        }
    }
    if (primary_ < 0) {
        Say("no font found; the caption is left out");
    }
}

CaptionFonts::~CaptionFonts() {
    hb_buffer_destroy(glyphs_);
    hb_buffer_destroy(characters_);
    for (Font& font : fonts_) {
        hb_font_destroy(font.shaper);
        if (font.face != nullptr) {
            FT_Done_Face(font.face);
        }
    }
    if (library_ != nullptr) {
        FT_Done_FreeType(library_);
    }
    if (set_ != nullptr) {
        FcFontSetDestroy(set_);
    }
    if (config_ != nullptr) {
        FcConfigDestroy(config_);
    }
}

bool CaptionFonts::Open(Font& font) {
    if (font.shaper != nullptr || font.failed) {
        return !font.failed;
    }
    FcChar8* file = nullptr;
    int index = 0;
    font.failed = true;
    if (FcPatternGetString(font.pattern, FC_FILE, 0, &file) != FcResultMatch) {
        return false;
    }
    FcPatternGetInteger(font.pattern, FC_INDEX, 0, &index);
    if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &font.face) != 0) {
        font.face = nullptr;
        return false;
    }
    // A font with only fixed sizes (colour emoji, for one) has no glyphs at this size.
    if (FT_Set_Pixel_Sizes(font.face, 0, TextPixelSize) != 0) {
        return false;
    }
    font.shaper = hb_ft_font_create_referenced(font.face);
    hb_ft_font_set_load_flags(font.shaper, GlyphLoad);
    font.failed = false;
    return true;
}

// The glyph `index` of `font`, rendered once and kept (a glyph that fails to render is kept
// empty). The few dozen glyphs a caption uses come back every second; a caption whose text
// runs through a great many more starts the collection afresh.
const Glyph& CaptionFonts::Render(Font& font, hb_codepoint_t index) {
    if (font.glyphs.size() >= MaxGlyphsKept) {
        font.glyphs.clear();
    }
    const auto [place, added] = font.glyphs.try_emplace(index);
    if (added && FT_Load_Glyph(font.face, index, FT_LOAD_RENDER | GlyphLoad) == 0) {
        place->second = Copy(font.face->glyph);
    }
    return place->second;
}

// The font for `character`: the current one for a mark it has (to stay on its letter), else
// the first that has it; a character no font has stays with the current font, which shows it
// as missing.
int CaptionFonts::FontFor(hb_codepoint_t character, int current) {
    if (IsMark(character) && FcCharSetHasChar(fonts_[current].charset, character)) {
        return current;
    }
    for (int i = 0; i < int(fonts_.size()); ++i) {
        if (FcCharSetHasChar(fonts_[i].charset, character) && Open(fonts_[i])) {
            return i;
        }
    }
    return current;
}

// The text cut into runs of one font, one script and one direction, in the order they are shown
// from left to right: as Unicode's bidirectional algorithm orders a left-to-right line, so that
// a time after Arabic or Hebrew words still reads 12:34:56.
std::vector<Run> CaptionFonts::Runs(const std::string& text) {
    // The characters with their byte offsets; a broken UTF-8 sequence becomes U+FFFD.
    hb_buffer_clear_contents(characters_);
    hb_buffer_add_utf8(characters_, text.data(), int(text.size()), 0, -1);
    unsigned count = 0;
    const hb_glyph_info_t* characters = hb_buffer_get_glyph_infos(characters_, &count);
    std::vector<FriBidiChar> codepoints(count);
    for (unsigned i = 0; i < count; ++i) {
        codepoints[i] = characters[i].codepoint;
    }
    std::vector<FriBidiCharType> types(count);
    std::vector<FriBidiBracketType> brackets(count);
    std::vector<FriBidiLevel> levels(count);
    fribidi_get_bidi_types(codepoints.data(), int(count), types.data());
    fribidi_get_bracket_types(codepoints.data(), int(count), types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), int(count), &direction,
                                            levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), 0);
    }

    std::vector<Run> runs;
    int font = primary_;
    for (unsigned from = 0; from < count;) {
        font = FontFor(codepoints[from], font);
        hb_script_t script = ScriptOf(codepoints[from]);
        unsigned to = from + 1;
        for (; to < count && levels[to] == levels[from] && FontFor(codepoints[to], font) == font;
             ++to) {
            const hb_script_t next = ScriptOf(codepoints[to]);
            if (script == HB_SCRIPT_COMMON) {
                script = next;
            } else if (next != HB_SCRIPT_COMMON && next != script) {
                break;
            }
        }
        const unsigned end = to < count ? characters[to].cluster : unsigned(text.size());
        runs.push_back({characters[from].cluster, end, font, levels[from]});
        from = to;
    }

    // From the highest level down to the lowest odd one, every stretch of runs at that level or
    // higher turns round.
    int highest = 0;
    int lowestOdd = 1000;
    for (const Run& run : runs) {
        highest = std::max(highest, run.level);
        if (run.level % 2 == 1) {
            lowestOdd = std::min(lowestOdd, run.level);
        }
    }
    for (int level = highest; level >= lowestOdd; --level) {
        auto higher = [level](const Run& run) { return run.level >= level; };
        for (auto first = std::find_if(runs.begin(), runs.end(), higher); first != runs.end();
             first = std::find_if(first, runs.end(), higher)) {
            const auto last = std::find_if_not(first, runs.end(), higher);
            std::reverse(first, last);
            first = last;
        }
    }
    return runs;
}

void CaptionFonts::Draw(const std::string& text, const Area& area, TBitmap& picture) {
    // FreeType rounds a scalable font's line outwards to whole pixels.
    const FT_Size_Metrics& line = fonts_[primary_].face->size->metrics;
    const int ascent = int(line.ascender >> 6);
    const int descent = int(-line.descender >> 6);
    const int baseline = area.top + (area.bottom - area.top - ascent - descent) / 2 + ascent;

    hb_position_t pen = (area.left + TextMargin) * 64;
    for (const Run& run : Runs(text)) {
        if (pen >= area.right * 64) {
            break;
        }
        pen = DrawRun(fonts_[run.font], text, run, pen, baseline, area, picture);
    }
}

// Shapes the run of `text` in `font` and draws its glyphs from `pen` (in 1/64 pixels) on;
// returns where the pen ends.
hb_position_t CaptionFonts::DrawRun(Font& font, const std::string& text, const Run& run,
                                    hb_position_t pen, int baseline, const Area& area,
                                    TBitmap& picture) {
    hb_buffer_clear_contents(glyphs_);
    hb_buffer_add_utf8(glyphs_, text.data(), int(text.size()), run.begin, int(run.end - run.begin));
    hb_buffer_set_direction(glyphs_, run.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(glyphs_);
    hb_shape(font.shaper, glyphs_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(glyphs_, &count);
    const hb_glyph_position_t* places = hb_buffer_get_glyph_positions(glyphs_, &count);
    for (unsigned i = 0; i < count && pen < area.right * 64; ++i) {
        const Glyph& glyph = Render(font, glyphs[i].codepoint);
        const int x = ((pen + places[i].x_offset + 32) >> 6) + glyph.left;
        const int y = baseline - ((places[i].y_offset + 32) >> 6) - glyph.top;
        Blend(glyph, x, y, area, picture);
        pen += places[i].x_advance;
    }
    return pen;
}

namespace {

// `text` on one line: every control character (tab, newline, carriage return, the other C0
// codes, DEL, and the C1 codes U+0080 to U+009F) becomes a space. A font draws them as boxes,
// and the strip has one line.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            line += ' ';
            i += c1 ? 1 : 0;
        } else {
            line += text[i];
        }
    }
    return line;
}

} // namespace

std::string FormatCaption(const std::string& format, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // strftime's 0 means "empty" as well as "too long": a trailing character tells them apart.
    const std::string marked = format + '.';
    std::vector<char> buffer(format.size() * 2 + 64);
    for (;;) {
        const std::size_t length =
            std::strftime(buffer.data(), buffer.size(), marked.c_str(), &local);
        if (length > 0) {
            return std::string(buffer.data(), length - 1);
        }
        if (buffer.size() >= 65536) {
            return {}; // a format that long is not a caption
        }
        buffer.resize(buffer.size() * 4);
    }
}

TCaption::TCaption(std::string format) : format_(std::move(format)) {}

TCaption::~TCaption() = default;

bool TCaption::Update(std::time_t now, TBitmap& picture) {
    if (drawn_ && now == formattedAt_) {
        return false;
    }
    formattedAt_ = now;
    // The system's time zone may have changed since the last second (a new /etc/localtime, or
    // TZ): tzset looks again, at the cost of a stat of the zone file, once a second at most.
    tzset();
    std::string text = OneLine(FormatCaption(format_, now));
    if (drawn_ && text == text_) {
        return false;
    }
    text_ = std::move(text);
    if (picture.Width() < 3 || picture.Height() < FrameHeight + 3) {
        return false;
    }
    if (fonts_ == nullptr) {
        fonts_ = std::make_unique<CaptionFonts>();
    }
    if (!fonts_->Usable()) {
        return false;
    }
    Render(picture);
    drawn_ = true;
    ++renders_;
    return true;
}

void TCaption::Render(TBitmap& picture) {
    // Inside the outline: one pixel in from every side of the strip.
    const Area area{1, FrameHeight + 1, picture.Width() - 1, picture.Height() - 1};
    for (int y = area.top; y < area.bottom; ++y) {
        std::fill_n(picture.Pixels() + std::size_t(y) * picture.Width() + area.left,
                    area.right - area.left, clWhite);
    }
    fonts_->Draw(text_, area, picture);
}
