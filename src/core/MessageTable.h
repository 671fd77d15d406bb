#pragma once
// A page's messages as one table: each name beside what handles it. The map
// page, the wizard page and the popup page each keep such a table (an array of
// rows with a `name`); these two functions are the only code that walks one.

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace messagetable {

// The names of the rows, in table order.
template <class Row, std::size_t N>
QStringList names(const Row (&rows)[N]) {
  QStringList list;
  for (const Row& row : rows) list << QLatin1String(row.name);
  return list;
}

// The row named `name`; null when the table has none.
template <class Row, std::size_t N>
const Row* find(const Row (&rows)[N], const QString& name) {
  for (const Row& row : rows)
    if (name == QLatin1String(row.name)) return &row;
  return nullptr;
}

}  // namespace messagetable
