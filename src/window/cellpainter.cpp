#include "cellpainter.h"

#include "transmission/message.h"

#include <QPainter>

namespace
{
constexpr QPoint GridOrigin{380, 64};
constexpr int CellPitch = 8; // a 7 pixel square and one pixel of the window between cells
constexpr int CellSize = 7;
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
}

void CellPainter::setGridOffset(QPoint offset)
{
    gridOffset = offset;
    const QPoint last = cellRect(GridColumns, GridRows, gridOffset).bottomRight();
    canvas = QImage(last.x() + 1, last.y() + 1, QImage::Format_ARGB32_Premultiplied);
    clear();
    setGeometry(QRectF(QPointF(), canvas.size() / devicePixelRatioF()).toAlignedRect());
}

void CellPainter::PaintCell(int column, int row, bool bit)
{
    // Nested outlines of 7, 5, 3 and 2 pixels fill the square completely in the pen colour.
    const QRect square = cellRect(column, row, gridOffset);
    QPainter(&canvas).fillRect(square, bit ? Qt::black : Qt::white);
    const qreal ratio = devicePixelRatioF();
    repaint(QRectF(square.topLeft() / ratio, square.size() / ratio).toAlignedRect());
}

void CellPainter::clear()
{
    canvas.fill(Qt::transparent);
}

void CellPainter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawCells(painter);
}

void CellPainter::drawCells(QPainter& painter) const
{
    // The canvas is in device pixels: undo the screen's scaling.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    painter.drawImage(QPoint(0, 0), canvas);
}
