// JPEG 2000 (JP2 files and bare J2K codestreams) through OpenJPEG, read from memory in a child
// process that the time limit or a cancel ends.
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <openjpeg.h>
#include <vector>

namespace imgload {

namespace {

struct Source {
    const Bytes* bytes;
    OPJ_OFF_T pos = 0;
};

OPJ_SIZE_T readFn(void* out, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    const OPJ_OFF_T left = OPJ_OFF_T(s->bytes->size) - s->pos;
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T take = std::min<OPJ_SIZE_T>(n, OPJ_SIZE_T(left));
    std::memcpy(out, s->bytes->data + s->pos, take);
    s->pos += OPJ_OFF_T(take);
    return take;
}

OPJ_OFF_T skipFn(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    const OPJ_OFF_T size = OPJ_OFF_T(s->bytes->size);
    const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(s->pos + n, 0, size);
    const OPJ_OFF_T moved = to - s->pos;
    s->pos = to;
    return moved;
}

OPJ_BOOL seekFn(OPJ_OFF_T to, void* user)
{
    auto* s = static_cast<Source*>(user);
    if (to < 0 || to > OPJ_OFF_T(s->bytes->size))
        return OPJ_FALSE;
    s->pos = to;
    return OPJ_TRUE;
}

void onError(const char* msg, void* user)
{
    auto* text = static_cast<std::string*>(user);
    if (text->empty() && msg) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
            text->pop_back();
    }
}

void quiet(const char*, void*) {}

struct Resources {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~Resources()
    {
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }
};

// Sample of component c at picture pixel (x, y), scaled to 0..255.
struct Plane {
    const opj_image_comp_t* comp;
    int offsetX, offsetY; // picture origin in this component's grid, times the subsampling
    std::int64_t maxValue; // largest sample of the component's precision
    int bias;              // signed samples are moved to unsigned
    int at(int x, int y) const
    {
        const int cx = std::min<int>((x + offsetX) / int(comp->dx) - int(comp->x0), int(comp->w) - 1);
        const int cy = std::min<int>((y + offsetY) / int(comp->dy) - int(comp->y0), int(comp->h) - 1);
        const std::int64_t v = std::int64_t(comp->data[std::size_t(std::max(cy, 0)) * comp->w +
                                                       std::size_t(std::max(cx, 0))]) + bias;
        if (maxValue == 255)
            return int(std::clamp<std::int64_t>(v, 0, 255));
        return int(std::clamp<std::int64_t>((v * 255 + maxValue / 2) / maxValue, 0, 255));
    }
};

// ---- what a decode will take, from the headers alone ------------------------------------------

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// The codestream inside a JP2 file: the contents of its top-level jp2c box.
Bytes codestreamOf(const Bytes& b, Format f)
{
    if (f != Format::Jp2)
        return b;
    std::uint64_t pos = 0;
    while (pos + 8 <= b.size) {
        std::uint64_t len = be32(b.data + pos);
        std::uint64_t head = 8;
        if (len == 1) {
            if (pos + 16 > b.size)
                break;
            len = std::uint64_t(be32(b.data + pos + 8)) << 32 | be32(b.data + pos + 12);
            head = 16;
        } else if (len == 0) {
            len = b.size - pos;
        }
        if (len < head)
            break;
        if (std::memcmp(b.data + pos + 4, "jp2c", 4) == 0)
            return Bytes{b.data + pos + head, std::size_t(std::min<std::uint64_t>(len, b.size - pos) - head)};
        if (len > b.size - pos)
            break;
        pos += len;
    }
    return Bytes{};
}

// The sizes and coding styles the codestream states, main header and tile-part headers alike.
// Of the coding styles only the most demanding seen anywhere is kept: it is assumed for every
// tile and component.
struct Layout {
    std::uint64_t width = 0, height = 0; // picture
    std::uint64_t tileW = 0, tileH = 0;
    std::uint64_t tiles = 0;
    std::uint32_t comps = 0;
    std::uint32_t dx[4] = {1, 1, 1, 1}, dy[4] = {1, 1, 1, 1}; // subsampling of the components used
    int levels = 0;      // most decomposition levels
    int minLevels = 32;  // fewest: the resolution can be reduced no further
    int cbW = 6, cbH = 6; // smallest code-block exponents
    int ppW = 15, ppH = 15; // smallest precinct exponents
};

void codingStyle(const std::uint8_t* p, std::size_t n, bool precinctsFollow, Layout& l)
{
    // p: decomposition levels, code-block width and height exponents (less 2), style,
    // transform, then one precinct size byte per resolution.
    if (n < 5)
        return;
    const int levels = std::min<int>(p[0], 32);
    l.levels = std::max(l.levels, levels);
    l.minLevels = std::min(l.minLevels, levels);
    l.cbW = std::min(l.cbW, (p[1] & 0x0F) + 2);
    l.cbH = std::min(l.cbH, (p[2] & 0x0F) + 2);
    if (precinctsFollow)
        for (std::size_t i = 5; i < n && i < 5 + std::size_t(levels) + 1; ++i) {
            l.ppW = std::min(l.ppW, p[i] & 0x0F);
            l.ppH = std::min(l.ppH, p[i] >> 4);
        }
}

// Walks the markers of the main header and of every tile-part header. False when the codestream
// does not even hold a readable SIZ marker.
bool readLayout(const Bytes& cs, Layout& l)
{
    const std::uint8_t* d = cs.data;
    const std::size_t n = cs.size;
    if (n < 4 || be16(d) != 0xFF4F)
        return false;
    bool siz = false;
    std::size_t pos = 2;
    std::size_t tilePart = 0; // where the current tile part starts; 0 in the main header
    while (pos + 2 <= n) {
        const std::uint32_t marker = be16(d + pos);
        if (marker == 0xFF93) { // SOD: the tile's data, up to the next tile part
            const std::size_t psot = tilePart && tilePart + 10 <= n ? be32(d + tilePart + 6) : 0;
            if (psot == 0 || tilePart + psot <= pos)
                break; // runs to the end of the codestream, or damaged
            pos = tilePart + psot;
            tilePart = 0;
            continue;
        }
        if (marker == 0xFFD9 || pos + 4 > n)
            break;
        const std::size_t len = be16(d + pos + 2);
        if (len < 2 || pos + 2 + len > n)
            break;
        const std::uint8_t* seg = d + pos + 4;
        const std::size_t segLen = len - 2;
        if (marker == 0xFF51 && !siz) {
            if (segLen < 36)
                return false;
            const std::uint64_t xs = be32(seg + 2), ys = be32(seg + 6), xo = be32(seg + 10), yo = be32(seg + 14);
            const std::uint64_t tw = be32(seg + 18), th = be32(seg + 22), txo = be32(seg + 26), tyo = be32(seg + 30);
            const std::uint32_t c = be16(seg + 34);
            if (xs <= xo || ys <= yo || tw == 0 || th == 0 || txo > xo || tyo > yo || c == 0 ||
                segLen < 36 + 3 * std::size_t(c))
                return false;
            l.width = xs - xo;
            l.height = ys - yo;
            l.tileW = std::min(tw, xs - txo);
            l.tileH = std::min(th, ys - tyo);
            l.tiles = ((xs - txo + tw - 1) / tw) * ((ys - tyo + th - 1) / th);
            l.comps = c;
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c, 4); ++i) {
                l.dx[i] = std::max<std::uint32_t>(1, seg[36 + 3 * i + 1]);
                l.dy[i] = std::max<std::uint32_t>(1, seg[36 + 3 * i + 2]);
            }
            siz = true;
        } else if (marker == 0xFF52 && segLen >= 10) { // COD: Scod, progression, layers, MCT, then the style
            codingStyle(seg + 5, segLen - 5, seg[0] & 1, l);
        } else if (marker == 0xFF53 && siz) { // COC: component (one or two bytes), Scoc, then the style
            const std::size_t at = l.comps < 257 ? 1 : 2;
            if (segLen > at + 1)
                codingStyle(seg + at + 1, segLen - at - 1, seg[at] & 1, l);
        } else if (marker == 0xFF90) { // SOT: a tile part's header follows
            tilePart = pos;
        }
        pos += 2 + len;
    }
    if (!siz)
        return false;
    if (l.minLevels > l.levels)
        l.minLevels = l.levels;
    return true;
}

double ceilDiv(double a, double b) { return std::ceil(a / b); }

// Bytes OpenJPEG holds for one tile-component of w x h samples: its code-blocks and precincts at
// every resolution, which it keeps whether or not a resolution is decoded.
double tileComponentStructures(double w, double h, const Layout& l)
{
    // Sizes of OpenJPEG's own records with the allocator's overhead, rounded up.
    constexpr double kPrecinct = 512, kCodeBlock = 512;
    double bytes = 0;
    for (int r = 0; r <= l.levels; ++r) {
        const double scale = std::ldexp(1.0, l.levels - r);
        const double rw = ceilDiv(w, scale), rh = ceilDiv(h, scale);
        const int ppw = r > 0 ? std::max(l.ppW, 1) : l.ppW, pph = r > 0 ? std::max(l.ppH, 1) : l.ppH;
        const double px = ceilDiv(rw, std::ldexp(1.0, ppw)) + 1, py = ceilDiv(rh, std::ldexp(1.0, pph)) + 1;
        const int bands = r == 0 ? 1 : 3;
        const double bw = r == 0 ? rw : ceilDiv(rw, 2), bh = r == 0 ? rh : ceilDiv(rh, 2);
        const int cbw = std::min(l.cbW, r > 0 ? ppw - 1 : ppw), cbh = std::min(l.cbH, r > 0 ? pph - 1 : pph);
        const double blocks = (ceilDiv(bw, std::ldexp(1.0, std::max(cbw, 0))) + px) *
                              (ceilDiv(bh, std::ldexp(1.0, std::max(cbh, 0))) + py);
        bytes += px * py * bands * kPrecinct + blocks * bands * kCodeBlock;
    }
    return bytes;
}

// The decode itself, run in the child. record: kDecoded, width, height, a word of padding and then
// the pixels (B,G,R,X rows, aligned for the picture that wraps them); or the failure's kind and
// its words.
constexpr std::uint32_t kDecoded = 0, kDamaged = 1, kNoMemory = 2;
constexpr std::size_t kRecordHead = 16;

void decodeInChild(const Bytes& b, Format f, int fullWidth, int fullHeight, int reduce, int decodedComps,
                   std::vector<std::uint8_t>& record)
{
    auto failed = [&record](std::uint32_t kind, const std::string& words) {
        const std::uint32_t head[4] = {kind, 0, 0, 0};
        record.assign(reinterpret_cast<const std::uint8_t*>(head), reinterpret_cast<const std::uint8_t*>(head) + sizeof head);
        record.insert(record.end(), words.begin(), words.end());
    };
    Resources res;
    std::string error;
    Source src{&b};
    res.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    res.codec = opj_create_decompress(f == Format::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!res.stream || !res.codec)
        return failed(kDamaged, "cannot start the JPEG 2000 decoder");
    opj_stream_set_user_data(res.stream, &src, nullptr);
    opj_stream_set_user_data_length(res.stream, b.size);
    opj_stream_set_read_function(res.stream, readFn);
    opj_stream_set_skip_function(res.stream, skipFn);
    opj_stream_set_seek_function(res.stream, seekFn);
    opj_set_error_handler(res.codec, onError, &error);
    opj_set_warning_handler(res.codec, quiet, nullptr);
    opj_set_info_handler(res.codec, quiet, nullptr);

    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(res.codec, &params) || !opj_read_header(res.stream, res.codec, &res.image) || !res.image)
        return failed(kDamaged, error.empty() ? "bad JPEG 2000 header" : error);

    const opj_image_t* im = res.image;
    if (im->numcomps < 1)
        return failed(kDamaged, "JPEG 2000 picture without components");
    if (std::int64_t(im->x1) - im->x0 != fullWidth || std::int64_t(im->y1) - im->y0 != fullHeight)
        return failed(kDamaged, "inconsistent JPEG 2000 header");
    if (reduce > 0 && !opj_set_decoded_resolution_factor(res.codec, OPJ_UINT32(reduce)))
        return failed(kDamaged, error.empty() ? "damaged JPEG 2000 header" : error);
    // Components past the four shown are not decoded (their colour transform then is not applied).
    if (decodedComps > 0 && OPJ_UINT32(decodedComps) < im->numcomps) {
        const OPJ_UINT32 first[4] = {0, 1, 2, 3};
        if (!opj_set_decoded_components(res.codec, OPJ_UINT32(decodedComps), first, OPJ_FALSE))
            return failed(kDamaged, error.empty() ? "damaged JPEG 2000 header" : error);
    }

    if (!opj_decode(res.codec, res.stream, res.image) || !opj_end_decompress(res.codec, res.stream))
        return failed(kDamaged, error.empty() ? "damaged JPEG 2000 data" : error);

    // The picture at the decoded resolution, in the reduced reference grid.
    const std::int64_t scale = std::int64_t(1) << reduce;
    auto down = [scale](std::int64_t v) { return (v + scale - 1) / scale; };
    const std::int64_t originX = down(im->x0), originY = down(im->y0);
    const int w = int(std::max<std::int64_t>(1, down(im->x1) - originX));
    const int h = int(std::max<std::int64_t>(1, down(im->y1) - originY));
    const int n = int(im->numcomps);
    // Colour is RGB(A) or sYCC when there are three or more components of equal use; fewer is grey.
    const bool colour = n >= 3;
    const bool ycc = colour && (im->color_space == OPJ_CLRSPC_SYCC || im->color_space == OPJ_CLRSPC_EYCC);
    const bool alpha = (colour && n >= 4) || n == 2;
    Plane planes[4];
    const int used = colour ? (alpha ? 4 : 3) : (alpha ? 2 : 1);
    for (int c = 0; c < used; ++c) {
        const opj_image_comp_t* comp = &im->comps[c];
        if (!comp->data || comp->w == 0 || comp->h == 0 || comp->dx == 0 || comp->dy == 0 || comp->prec == 0 ||
            comp->prec > 31)
            return failed(kDamaged, "damaged JPEG 2000 component");
        planes[c] = Plane{comp, int(originX), int(originY), (std::int64_t(1) << comp->prec) - 1,
                          comp->sgnd ? int(std::int64_t(1) << (comp->prec - 1)) : 0};
    }

    const std::uint32_t head[4] = {kDecoded, std::uint32_t(w), std::uint32_t(h), 0};
    record.resize(kRecordHead + std::size_t(w) * std::size_t(h) * 4);
    std::memcpy(record.data(), head, sizeof head);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(record.data() + kRecordHead) + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            int rr, gg, bb, a = 255;
            if (colour) {
                rr = planes[0].at(x, y);
                gg = planes[1].at(x, y);
                bb = planes[2].at(x, y);
                if (ycc) {
                    const double yy = rr, cb = gg - 128.0, cr = bb - 128.0;
                    rr = std::clamp(int(yy + 1.402 * cr + 0.5), 0, 255);
                    gg = std::clamp(int(yy - 0.344136 * cb - 0.714136 * cr + 0.5), 0, 255);
                    bb = std::clamp(int(yy + 1.772 * cb + 0.5), 0, 255);
                }
                if (alpha)
                    a = planes[3].at(x, y);
            } else {
                rr = gg = bb = planes[0].at(x, y);
                if (alpha)
                    a = planes[1].at(x, y);
            }
            out[x] = overWhite(std::uint32_t(bb), std::uint32_t(gg), std::uint32_t(rr), std::uint32_t(a));
        }
    }
}

} // namespace

std::int64_t openJpegNeeds(const Bytes& b, Format f, const ImageLoadOptions& o, int* reduce, int* comps)
{
    Layout l;
    if (!readLayout(codestreamOf(b, f), l))
        return 0; // the decoder refuses it before it allocates anything of size
    // Only the first components are shown; more are left undecoded.
    const std::uint32_t used = std::min<std::uint32_t>(l.comps, 4);
    // Every tile gets its coding parameters with one record per component when the header is read.
    constexpr double kTile = 8192, kTileComponent = 1280;
    const double headers = double(l.tiles) * (kTile + kTileComponent * l.comps);
    auto needsAt = [&](int r) {
        const double scale = std::ldexp(1.0, r);
        double bytes = headers;
        for (std::uint32_t c = 0; c < used; ++c) {
            // The component of the whole picture and of the tile being decoded.
            const double cw = ceilDiv(double(l.width), l.dx[c]), ch = ceilDiv(double(l.height), l.dy[c]);
            const double tw = ceilDiv(double(l.tileW), l.dx[c]), th = ceilDiv(double(l.tileH), l.dy[c]);
            bytes += ceilDiv(cw, scale) * ceilDiv(ch, scale) * 4 + ceilDiv(tw, scale) * ceilDiv(th, scale) * 4;
        }
        // The code-blocks of the tile being decoded are set up for every component, decoded or not.
        bytes += tileComponentStructures(double(l.tileW), double(l.tileH), l) * l.comps;
        // Our picture, made in the decoding child and received whole by this process.
        bytes += ceilDiv(double(l.width), scale) * ceilDiv(double(l.height), scale) * 4 * 2;
        return bytes;
    };
    // The resolution is reduced as far as the caller's box allows, to stay under the size other
    // formats are reduced to, and further while it would not fit the budget.
    int r = 0;
    const double pixels = double(l.width) * double(l.height);
    auto covers = [&](int k) {
        if (o.minWidth <= 0 || o.minHeight <= 0)
            return k == 0;
        const double s = std::ldexp(1.0, k);
        return ceilDiv(double(l.width), s) >= o.minWidth && ceilDiv(double(l.height), s) >= o.minHeight;
    };
    while (r < l.minLevels && covers(r + 1) && pixels / std::ldexp(1.0, 2 * r) > double(kReduceAbovePixels))
        ++r;
    while (r < l.minLevels && needsAt(r) > double(kDecodeBudgetBytes) / 2)
        ++r;
    if (reduce)
        *reduce = r;
    if (comps)
        *comps = int(used);
    return std::int64_t(std::min(needsAt(r), double(INT64_MAX / 2)));
}

ImageLoadResult decodeOpenJpeg(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    // OpenJPEG sets up every tile while it reads the header: the sizes come from our own reading,
    // and a file is decoded only when what it takes fits.
    Layout layout;
    if (!readLayout(codestreamOf(b, f), layout))
        return fail(ImageLoadError::Corrupt, "bad JPEG 2000 header");
    ImageLoadResult r;
    if (checkSize(r, std::int64_t(std::min<std::uint64_t>(layout.width, INT64_MAX / 4)),
                  std::int64_t(std::min<std::uint64_t>(layout.height, INT64_MAX / 4)), o) != ImageLoadError::None ||
        headerOnly)
        return r;
    int reduce = 0, decodedComps = 0;
    const std::int64_t needs = openJpegNeeds(b, f, o, &reduce, &decodedComps);
    if (needs > kDecodeBudgetBytes)
        return overBudget(needs, r.fullWidth, r.fullHeight);

    // Nothing stops OpenJPEG inside a tile, and one tile can take minutes: the decode runs in a
    // child process, killed at the time limit or at a cancel. It hands back a record (below).
    if (const ImageLoadError why = stopReason(o); why != ImageLoadError::None)
        return stopped(o, why, r.fullWidth, r.fullHeight);
    const std::uint64_t scale = std::uint64_t(1) << reduce;
    const std::size_t expect = kRecordHead + std::size_t((layout.width + scale - 1) / scale + 1) *
                                                 std::size_t((layout.height + scale - 1) / scale + 1) * 4;
    std::vector<std::uint8_t> record;
    const ChildRun run = runInChild(
        decodeDeadline(o),
        [&](std::vector<std::uint8_t>& out) {
            try {
                decodeInChild(b, f, r.fullWidth, r.fullHeight, reduce, decodedComps, out);
            } catch (const std::bad_alloc&) {
                const std::uint32_t head[4] = {kNoMemory, 0, 0, 0};
                const char words[] = "out of memory";
                out.assign(reinterpret_cast<const std::uint8_t*>(head), reinterpret_cast<const std::uint8_t*>(head) + sizeof head);
                out.insert(out.end(), words, words + sizeof words - 1);
            }
            return true;
        },
        record, nullptr, o.cancel, expect);
    if (run == ChildRun::Cancelled || run == ChildRun::TimedOut)
        return stopped(o, run == ChildRun::Cancelled ? ImageLoadError::Cancelled : ImageLoadError::TimedOut,
                       r.fullWidth, r.fullHeight);
    if (run != ChildRun::Done || record.size() < kRecordHead)
        return fail(ImageLoadError::Corrupt, "the JPEG 2000 decoder failed");
    std::uint32_t head[4];
    std::memcpy(head, record.data(), sizeof head);
    if (head[0] != kDecoded) {
        const std::string words(reinterpret_cast<const char*>(record.data()) + kRecordHead, record.size() - kRecordHead);
        return fail(head[0] == kNoMemory ? ImageLoadError::TooLarge : ImageLoadError::Corrupt, words);
    }
    const int w = int(head[1]), h = int(head[2]);
    if (w <= 0 || h <= 0 || record.size() != kRecordHead + std::size_t(w) * std::size_t(h) * 4)
        return fail(ImageLoadError::Corrupt, "the JPEG 2000 decoder failed");
    // The picture keeps the record's pixels as they came, without a copy.
    auto* held = new std::vector<std::uint8_t>(std::move(record));
    QImage img(held->data() + kRecordHead, w, h, qsizetype(w) * 4, QImage::Format_RGB32,
               [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
    if (img.isNull()) {
        delete held;
        return fail(ImageLoadError::TooLarge, "out of memory");
    }
    r.image = std::move(img);
    return r;
}

} // namespace imgload
