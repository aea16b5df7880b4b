#pragma once
// The faces Qt draws a text's letters with, read per script from its glyph runs. Qt
// reports the requested weight for every face, so each run's weight is read from the
// style the font database knows the face by.
#include <map>
#include <set>
#include <string>

#include <QFont>
#include <QString>

namespace kelmar::testing {

struct DrawnFaces {
  // By script: 'L' Latin letters, 'O' every other letter.
  std::map<char, std::set<int>> weights;
  std::map<char, std::set<std::string>> faces;
  std::set<QString> otherFamilies;

  // "Latin DejaVu Sans Bold; other Noto Sans CJK JP Bold; ".
  std::string describe() const;
};

DrawnFaces drawnFaces(const QString& text, const QFont& font);

}  // namespace kelmar::testing
