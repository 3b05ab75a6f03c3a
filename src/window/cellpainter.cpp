// SPDX-License-Identifier: GPL-3.0-or-later
#include "cellpainter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

namespace
{
constexpr QPoint GridOrigin{380, 64};
constexpr int CellPitch = 8; // a 7 pixel square and one pixel of the window between cells
constexpr int CellSize = 7;

// Qt loses a frame it was asked for when the compositor answers later than Qt waits for it
// (100 ms): it takes the window for hidden, and shows it again without that frame, asking no
// other. Cells that wait this long are painted without a frame, which makes Qt ask again.
constexpr int FrameOverdue = 250; // ms
} // namespace

QRect CellPainter::cellRect(int column, int row, QPoint gridOffset)
{
    return {GridOrigin + QPoint(CellPitch * column, CellPitch * row) + gridOffset,
            QSize(CellSize, CellSize)};
}

CellPainter::CellPainter(QWidget* form) : QWidget(form)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    overdue.setSingleShot(true);
    overdue.setInterval(FrameOverdue);
    connect(&overdue, &QTimer::timeout, this, [this] { repaint(unshown); });
}

void CellPainter::setGridOffset(QPoint offset)
{
    gridOffset = offset;
    const QRectF device = cellRect(1, 1, offset).united(cellRect(GridColumns, GridRows, offset));
    const qreal ratio = devicePixelRatioF();
    // Whole logical pixels around the grid's device pixels.
    setGeometry(QRectF(device.topLeft() / ratio, device.size() / ratio).toAlignedRect());
    unshown = QRegion();
    update();
}

QRectF CellPainter::logicalRect(int column, int row) const
{
    const QRectF device = cellRect(column, row, gridOffset);
    const qreal ratio = devicePixelRatioF();
    return {device.topLeft() / ratio - QPointF(pos()), device.size() / ratio};
}

void CellPainter::PaintCell(int column, int row, bool bit)
{
    cells[(row - 1) * GridColumns + column - 1] = bit ? Square::Black : Square::White;
    unshown += logicalRect(column, row).toAlignedRect();
    requestFrame();
}

// A screen shows a new picture at most once a frame: the cells wait for the window's next
// frame, which on Wayland comes when the compositor asks for one, and elsewhere a few
// milliseconds on. Painting at every tick would hand the compositor a whole window's buffer a
// millisecond, most of which it could never show.
void CellPainter::requestFrame()
{
    QWindow* const window = this->window()->windowHandle();
    if (!window)
        return; // not shown yet: the first paint shows every cell
    if (window != frames) {
        if (frames)
            frames->removeEventFilter(this);
        window->installEventFilter(this);
        frames = window;
    }
    window->requestUpdate();
    if (!overdue.isActive())
        overdue.start();
}

// Qt asks for frames of its own when the window's decoration or its device pixel ratio
// changes, and those must show the whole window.
bool CellPainter::cellsAlone(const QWindow& window)
{
    const QMargins margins = window.frameMargins();
    const qreal ratio = window.devicePixelRatio();
    const bool unchanged = margins == framedMargins && ratio == framedRatio;
    framedMargins = margins;
    framedRatio = ratio;
    return unchanged;
}

bool CellPainter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest || watched != frames || unshown.isEmpty() ||
        !cellsAlone(*frames))
        return false; // the window's own: it repaints the whole window, cells and all
    repaint(unshown);
    return true;
}

void CellPainter::clear()
{
    cells.fill(Square::None);
    unshown = QRegion();
    overdue.stop();
}

void CellPainter::paintEvent(QPaintEvent* event)
{
    unshown -= event->region();
    if (unshown.isEmpty())
        overdue.stop();
    QPainter painter(this);
    drawCells(painter, event->rect());
}

void CellPainter::drawCells(QPainter& painter, const QRect& area) const
{
    // Nested outlines of 7, 5, 3 and 2 pixels fill a square completely in the pen colour; a
    // rectangle filled without antialiasing covers exactly the device pixels of the square.
    for (int row = 1; row <= GridRows; ++row) {
        for (int column = 1; column <= GridColumns; ++column) {
            const Square square = cells[(row - 1) * GridColumns + column - 1];
            if (square == Square::None)
                continue;
            const QRectF rect = logicalRect(column, row);
            if (rect.intersects(area))
                painter.fillRect(rect, square == Square::Black ? Qt::black : Qt::white);
        }
    }
}
