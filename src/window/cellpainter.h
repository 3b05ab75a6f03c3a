#pragma once

#include <QImage>
#include <QWidget>

// The grid's cells, kept in device pixels of the window: the grid is not scaled with the
// screen. The layer lies above the title and the photograph, which reach into the grid on fine
// screens, and below the other controls. Cells stay until clear(), whatever the window
// system repaints.
class CellPainter : public QWidget
{
    Q_OBJECT

public:
    explicit CellPainter(QWidget* form);

    // Where the grid lies; clears the cells.
    void setGridOffset(QPoint offset);
    // The square is on the screen when this returns.
    void PaintCell(int column, int row, bool bit);
    // Takes effect with the next repaint.
    void clear();

    // In device pixels of the window.
    static QRect cellRect(int column, int row, QPoint gridOffset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawCells(QPainter& painter) const;

    QPoint gridOffset;
    QImage canvas; // from the window's corner to the last cell; transparent where no cell is
};
