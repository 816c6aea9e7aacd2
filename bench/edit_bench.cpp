// How the editing windows keep up with the mouse.
//   edit_bench PHOTO
// Prints  adjust_show_ms=S adjust_preview_ms=A caption_drag_ms=D
// S: showing the adjust window for PHOTO (decode at the preview's scale, first preview), once.
// A: one slider change in the adjust window with the preview redrawn, median of 100.
// D: one mouse move with a caption grabbed in the caption editor, on PHOTO rendered at 720 x 540
//    with ten captions, the control repainted, median of 100.
#include "app/adjust_form.h"
#include "app/text_editor.h"
#include "bench/bench_util.h"
#include "engine/captions.h"
#include "engine/render.h"
#include "platform/font_resolver.h"

#include <QApplication>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 100;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: edit_bench PHOTO\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString photo = QString::fromLocal8Bit(argv[1]);

    // Adjust window.
    TAdjustForm adjust;
    TAdjust record;
    adjust.PhotoFile = argv[1];
    adjust.Adjust = &record;
    flbench::Stopwatch show;
    adjust.show(); // runs FormShow: decode once, first preview
    QApplication::processEvents();
    const double showMs = show.ms();
    if (adjust.BaseBitmap.isNull()) {
        std::fprintf(stderr, "photo does not load: %s\n", argv[1]);
        return 1;
    }
    std::vector<double> preview;
    for (int i = 0; i < kRuns; ++i) {
        flbench::Stopwatch t;
        adjust.TrackBar4->setValue(i % 2 ? 25 : -25);
        adjust.ImageEnView1->repaint();
        preview.push_back(t.ms());
    }
    adjust.Adjust = nullptr;
    adjust.hide();

    // Caption editor.
    QImage frame;
    if (!RenderPhoto(photo.toStdString(), frame, 0, 720, 540, 20, TAdjust())) {
        std::fprintf(stderr, "photo does not render: %s\n", argv[1]);
        return 1;
    }
    TAdjust texts;
    for (int i = 0; i < TAdjust::MaxTexts; ++i) {
        TText& t = texts.Texts[size_t(i)];
        t.Caption = "Caption number " + std::to_string(i);
        t.X = 20 + (i % 2) * 340;
        t.Y = 20 + (i / 2) * 100;
        t.FSize = 20 + 2 * i;
    }
    QWidget box;
    auto* editor = new TTextEditor(&box);
    editor->LoadBitmapA(frame, texts);
    box.show();
    QApplication::processEvents();
    QImage probe(720, 540, QImage::Format_RGB32);
    fontres::SetTextResolution(probe);
    QPainter p(&probe);
    QPoint m = CaptionBox(p, texts.Texts[0], texts.Texts[0].X, texts.Texts[0].Y, texts.Texts[0].FSize).toRect().center();
    p.end();
    editor->MouseDown1(m.x(), m.y(), true);
    std::vector<double> drag;
    for (int i = 0; i < kRuns; ++i) {
        m += QPoint(i % 2 ? -2 : 2, i % 2 ? -1 : 1);
        flbench::Stopwatch t;
        editor->MouseMove(m.x(), m.y(), true);
        editor->repaint();
        drag.push_back(t.ms());
    }
    std::printf("adjust_show_ms=%.2f adjust_preview_ms=%.3f caption_drag_ms=%.3f\n", showMs, Median(preview),
                Median(drag));
    return editor->Selected == 0 ? 0 : 1;
}
