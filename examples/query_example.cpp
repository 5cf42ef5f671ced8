// A first program on the query component: SQL run through TTarnQuery, with
// the values passed as parameters (":name" in the text, set with ParamByName)
// instead of pasted into the text. ExecSQL runs any statement; Open runs a
// SELECT and walks its answer like a table.
//
//   query_example DIRECTORY      (the table is made in DIRECTORY)
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "components/tarn_query.h"

using namespace tarn;

namespace {

struct Printer {
  const char* Name;
  std::int32_t Floor;
  std::int32_t Pages;
};

// The statement's text; the query closes and forgets its preparation.
void SetSql(TTarnQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().SetText(sql);
}

void PrintFloor(TTarnQuery& query, std::int32_t floor) {
  query.Close();
  query.ParamByName("floor").SetAsInteger(floor);
  query.Open();
  std::cout << "floor " << floor << ":\n";
  for (query.First(); !query.Eof(); query.Next())
    std::cout << "  " << query.FieldByName("NAME").AsString() << " " << query.FieldByName("PAGES").AsInteger()
              << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: query_example DIRECTORY\n";
    return 2;
  }
  try {
    // A directory path as the database name opens that directory.
    TTarnQuery query(nullptr);
    query.SetDatabaseName(argv[1]);

    SetSql(query, "DROP TABLE IF EXISTS printers");
    query.ExecSQL();
    SetSql(query, "CREATE TABLE printers (NAME CHAR(20), FLOOR INTEGER, PAGES INTEGER, PRIMARY KEY (NAME))");
    query.ExecSQL();

    // One prepared INSERT, run once per row with new parameter values.
    SetSql(query, "INSERT INTO printers (NAME, FLOOR, PAGES) VALUES (:name, :floor, :pages)");
    query.Prepare();
    for (const Printer& p : {Printer{"laser-1", 1, 1200}, Printer{"laser-2", 2, 300}, Printer{"ink-2", 2, 4100},
                             Printer{"o'hara", 3, 15}}) {
      query.ParamByName("name").SetAsString(p.Name);  // a quote in a value needs no escaping
      query.ParamByName("floor").SetAsInteger(p.Floor);
      query.ParamByName("pages").SetAsInteger(p.Pages);
      query.ExecSQL();
    }

    // A SELECT with a parameter, opened twice with different values.
    SetSql(query, "SELECT NAME, PAGES FROM printers WHERE FLOOR = :floor ORDER BY PAGES DESC");
    PrintFloor(query, 2);
    PrintFloor(query, 1);

    // An UPDATE reports the rows it changed.
    SetSql(query, "UPDATE printers SET PAGES = :pages WHERE NAME = :name");
    query.ParamByName("pages").SetAsInteger(100);
    query.ParamByName("name").SetAsString("o'hara");
    query.ExecSQL();
    std::cout << "updated " << query.RowsAffected() << " row\n";

    SetSql(query, "SELECT COUNT(*) AS N, SUM(PAGES) AS TOTAL FROM printers WHERE PAGES >= :least");
    query.ParamByName("least").SetAsInteger(100);
    query.Open();
    std::cout << query.FieldByName("N").AsInteger() << " printers with 100 pages or more, "
              << query.FieldByName("TOTAL").AsString() << " pages in all\n";
    query.Close();
  } catch (const std::exception& e) {
    std::cerr << "query_example: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
