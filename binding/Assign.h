#pragma once

#include "binding/AssignCondition.h"
#include "binding/BindingCells.h"

#include <QList>
#include <QString>

class Action;
class ActionTable;

// One ASSIGN line: conditions on a controller's elements and the actions they fire.
class Assign
{
public:
    Assign(const QString& items, const ActionTable& actionTable);
    Assign(const Assign&) = delete;
    Assign& operator=(const Assign&) = delete;

    const QString& name() const { return label; }
    const QString& controllerId() const { return controller; }
    // Never empty; the first condition names the element whose change triggers the assign.
    const QList<AssignCondition>& conditions() const { return conds; }
    const QList<Action*>& actions() const { return fired; }
    // The conditions as the line writes them ("B_SEL 0 1 + B_LS 0 1").
    const QString& conditionsWritten() const { return written; }

    BindingCells& cells() { return cellList; }
    const BindingCells& cells() const { return cellList; }

private:
    QString label;
    QString controller;
    QList<AssignCondition> conds;
    QList<Action*> fired;
    QString written;
    BindingCells cellList;
};
