// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "transmission/message.h"

#include <QMargins>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

class QWindow;

// The grid's cells, placed in device pixels of the window: the grid is not scaled with the
// screen. The layer covers the grid alone, below the echo field, which is hidden while cells
// are shown. Cells stay until clear(), whatever the window system repaints.
class CellPainter : public QWidget
{
    Q_OBJECT

public:
    explicit CellPainter(QWidget* form);

    // Where the grid lies on the window's present screen. The cells keep their places in the
    // message and are painted at the new places.
    void setGridOffset(QPoint offset);
    // The square is on the screen with the display's next frame, together with every square
    // painted since the last one.
    void PaintCell(int column, int row, bool bit);
    // Takes effect with the next repaint.
    void clear();

    // In device pixels of the window.
    static QRect cellRect(int column, int row, QPoint gridOffset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Square : std::uint8_t { None, White, Black };

    void requestFrame();
    // Whether a frame asked for now may show the new cells alone, or must show the whole
    // window.
    bool cellsAlone(const QWindow& window);
    void drawCells(QPainter& painter, const QRect& area) const;
    // The square in the layer's logical pixels, whose edges the painter rounds back to the
    // window's device pixels.
    QRectF logicalRect(int column, int row) const;

    QPoint gridOffset;
    std::array<Square, MessageLength> cells{}; // row by row, as the message is laid out
    QRegion unshown;                           // painted since the window's last frame
    QPointer<QWindow> frames;                  // the window whose frames show the cells
    QMargins framedMargins{-1, -1, -1, -1};    // the frame's, at the last frame
    qreal framedRatio = 0;
    QTimer overdue; // for a frame that the platform has lost
};
