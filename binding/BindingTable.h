#pragma once

#include "binding/BindingCells.h"
#include "binding/BindingPanel.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtAlgorithms>

#include <memory>
#include <utility>

// Common part of the five binding tables: the records in the order they were accepted, and
// the top-level panel that lists them, one grid row per record under a header row.
// Members are declared records, panel, grid, so they go in the reverse order: the grid leaves
// the panel's content, the panel deletes its labels, then the records (whose cells are gone)
// follow.
template<class T>
class BindingTable
{
public:
    BindingTable(const QString& title, const QStringList& headers)
    {
        frame.setWindowTitle(title);
        for (qsizetype column = 0; column < headers.size(); ++column)
            layout.addWidget(BindingCells::makeLabel(headers.at(column)), 0, int(column));
        frame.setGrid(&layout);
    }
    BindingTable(const BindingTable&) = delete;
    BindingTable& operator=(const BindingTable&) = delete;

    const QList<T*>& records() const { return owned.list; }
    qsizetype size() const { return owned.list.size(); }
    T* at(qsizetype i) const { return owned.list.at(i); }

    // The first record with exactly this id, or null (for records that have an id).
    T* find(const QString& id) const
    {
        for (T* r : owned.list) {
            if (r->id() == id)
                return r;
        }
        return nullptr;
    }

    // Drops every record and its row; the header row and the window stay, so an open panel
    // stays open for the rows of a reloaded configuration.
    void clear()
    {
        const QList<T*> gone = std::exchange(owned.list, {});
        qDeleteAll(gone); // each record's cells leave the grid with their labels
    }

    // The window; the main window's show buttons call setVisible(true) on it.
    QFrame& panel() { return frame; }
    const QFrame& panel() const { return frame; }
    const QGridLayout& grid() const { return layout; }

protected:
    QGridLayout& gridLayout() { return layout; }

    T* append(std::unique_ptr<T> record)
    {
        T* r = record.release();
        owned.list.append(r);
        r->cells().placeInRow(layout, int(owned.list.size()));
        return r;
    }

private:
    struct Owned
    {
        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() { qDeleteAll(list); }
        QList<T*> list;
    };

    Owned owned;
    BindingPanel frame;
    QGridLayout layout;
};
