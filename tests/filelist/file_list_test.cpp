/*
 * Drives the file list's intake, lookup, removal and clearing against real QListWidget objects,
 * comparing the listed paths and the selected row after each step. Intake and removal run from
 * tables, with a fresh widget for each case so that no state carries over. The remaining tests
 * change one widget step by step, so the order of their statements matters. Lookups take a path's
 * encoded bytes, which can differ from the text that an item shows.
 */
#include "filelist/file_list.h"

#include <gtest/gtest.h>

#include "tests/support/list_helpers.h"

namespace {

struct IntakeCase {
  const char* name;
  QStringList listed;
  // Row selected before the intake; -1 for none.
  int selected;
  QStringList candidates;
  QStringList expected;
  // The list's last row after a non-empty intake, not the row of the last candidate: offering b to
  // {a, b, c} selects row 2, where c is.
  int expected_selected;
};

const QString a = "/pics/a.webp";
const QString b = "/pics/b.webp";
const QString c = "/pics/c.webp";

TEST(FileList, IntakeKeepsOrderSkipsExactDuplicatesAndSelectsTheLastItem) {
  const IntakeCase cases[] = {
      {"one file into an empty list is selected", {}, -1, {a}, {a}, 0},
      {"several files: the last is selected", {}, -1, {a, b, c}, {a, b, c}, 2},
      {"appended after the listed ones, in arrival order", {c}, 0, {b, a}, {c, b, a}, 2},
      {"a duplicate among the candidates is listed once", {}, -1, {a, b, a}, {a, b}, 1},
      {"a listed file adds nothing but the selection moves", {a, b, c}, 0, {b}, {a, b, c}, 2},
      {"the only item offered again is selected", {a}, -1, {a}, {a}, 0},
      {"paths that differ in letter case are both kept", {"/Pics/a.webp"}, 0, {a}, {"/Pics/a.webp", a}, 1},
      {"a trailing blank makes another path", {a}, 0, {a + " "}, {a, a + " "}, 1},
      {"an empty intake leaves the selection", {a, b}, 0, {}, {a, b}, 0},
      {"an empty intake selects nothing", {a, b}, -1, {}, {a, b}, -1},
      {"an empty intake into an empty list", {}, -1, {}, {}, -1},
  };
  for (const IntakeCase& test : cases) {
    SCOPED_TRACE(test.name);
    QListWidget list;
    Fill(list, test.listed, test.selected);
    AddFilesToList(Candidates(test.candidates), list);
    EXPECT_EQ(Items(list), test.expected);
    EXPECT_EQ(SelectedRow(list), test.expected_selected);
  }
}

TEST(FileList, ListContainsTextMatchesWholePathsExactly) {
  QListWidget list;
  ListPaths(list, {a, b});
  EXPECT_TRUE(ListContainsText(QFile::encodeName(b), list));
  EXPECT_FALSE(ListContainsText("/PICS/b.webp", list));
  EXPECT_FALSE(ListContainsText("/pics/b", list));
  EXPECT_FALSE(ListContainsText("", QListWidget()));
}

TEST(FileList, ListContainsTextFollowsEveryChangeOfTheList) {
  QListWidget list;
  AddFilesToList(Candidates({a, b, c}), list);
  // Each way an item leaves the list; a path that left can be listed again.
  RemoveSelectedFile(list);
  // The intake left its last row selected, so the removal took c and left {a, b}.
  EXPECT_FALSE(ListContainsText(QFile::encodeName(c), list));
  // takeItem hands the item over to the caller, who must delete it.
  delete list.takeItem(0);
  EXPECT_FALSE(ListContainsText(QFile::encodeName(a), list));
  AddFilesToList(Candidates({c, a, b}), list);
  // b was still listed and keeps row 0; c and a had left, so they are appended in the order
  // offered.
  EXPECT_EQ(Items(list), QStringList({b, c, a}));
  // Deleting an item directly also takes it out of its widget, without any call to the list's own
  // functions: {b, a} remains.
  delete list.item(1);
  EXPECT_FALSE(ListContainsText(QFile::encodeName(c), list));
  EXPECT_TRUE(ListContainsText(QFile::encodeName(a), list));
  // Rewrites a path in place: the row count stays at two, but lookups must now find c and no
  // longer b.
  list.item(0)->setData(kPathRole, QFile::encodeName(c));
  EXPECT_FALSE(ListContainsText(QFile::encodeName(b), list));
  EXPECT_TRUE(ListContainsText(QFile::encodeName(c), list));
  list.clear();
  EXPECT_FALSE(ListContainsText(QFile::encodeName(a), list));
  AddFilesToList(Candidates({a, a}), list);
  EXPECT_EQ(Items(list), QStringList{a});
}

struct RemoveCase {
  const char* name;
  QStringList listed;
  int selected;
  QStringList expected;
};

TEST(FileList, RemoveDeletesTheSelectedItemAndLeavesNothingSelected) {
  const RemoveCase cases[] = {
      {"the selected middle item", {a, b, c}, 1, {a, c}},
      {"the selected last item", {a, b, c}, 2, {a, b}},
      {"the only item", {a}, 0, {}},
      {"nothing selected", {a, b}, -1, {a, b}},
      {"an empty list", {}, -1, {}},
  };
  for (const RemoveCase& test : cases) {
    SCOPED_TRACE(test.name);
    QListWidget list;
    Fill(list, test.listed, test.selected);
    RemoveSelectedFile(list);
    EXPECT_EQ(Items(list), test.expected);
    // The selection must not pass to a neighbour, or the second removal below would take another
    // file: {a, c} would shrink again.
    EXPECT_EQ(SelectedRow(list), -1);
    // With nothing selected, a second REMOVE FILE has nothing to take.
    RemoveSelectedFile(list);
    EXPECT_EQ(Items(list), test.expected);
  }
}

TEST(FileList, ClearEmptiesTheList) {
  QListWidget list;
  Fill(list, {a, b, c}, 1);
  ClearFileList(list);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(SelectedRow(list), -1);
  // b was listed before the clearing, so its return shows that no earlier path still counts as a
  // duplicate.
  AddFilesToList(Candidates({b}), list);
  EXPECT_EQ(Items(list), QStringList{b});
}

TEST(FileList, NamesThatAreNotUtf8KeepTheirBytesAndShowReplacementCharacters) {
  // Both show as "bad\uFFFD.webp", yet they are two files.
  const QByteArray ff("/old/bad\xff.webp");
  const QByteArray fe("/old/bad\xfe.webp");
  QListWidget list;
  AddFilesToList({ff, fe, ff}, list);
  // Stops the test here on a wrong count, since item(1) is dereferenced below and is null when
  // there is no such row.
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(FilePath(*list.item(0)), ff);
  EXPECT_EQ(FilePath(*list.item(1)), fe);
  EXPECT_EQ(list.item(0)->text(), QString("/old/bad\uFFFD.webp"));
  EXPECT_TRUE(ListContainsText(fe, list));
  // The shown text holds U+FFFD where the path has the byte 0xfe, so encoding that text does not
  // give the path back.
  EXPECT_FALSE(ListContainsText(QFile::encodeName(list.item(1)->text()), list));
  EXPECT_EQ(SelectedRow(list), 1);
}

}  // namespace
