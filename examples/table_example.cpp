// A first program on the table component: two tables made, filled and read
// without SQL. Customers have a primary index on ID and a secondary index on
// CITY; orders point at their customer. The program finds a customer by key,
// walks a range of cities, and lists each customer's orders through a
// master-detail link.
//
//   table_example DIRECTORY      (the tables are made in DIRECTORY)
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "components/tarn_table.h"

using namespace tarn;

namespace {

struct Customer {
  std::int32_t Id;
  const char* Name;
  const char* City;
};
struct Order {
  std::int32_t Number;
  std::int32_t Customer;
  const char* Item;
  std::int32_t Quantity;
};

void Print(TTarnTable& customers) {
  std::cout << "  " << customers.FieldByName("ID").AsInteger() << " " << customers.FieldByName("NAME").AsString()
            << " (" << customers.FieldByName("CITY").AsString() << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: table_example DIRECTORY\n";
    return 2;
  }
  try {
    // A directory path as the database name opens that directory.
    TTarnTable customers(nullptr);
    customers.SetDatabaseName(argv[1]);
    customers.SetTableName("customers");
    if (customers.Exists()) customers.DeleteTable();  // a table of an earlier run
    customers.AddFieldDef("ID", ftInteger, 0, /*required=*/true);
    customers.AddFieldDef("NAME", ftString, 30);
    customers.AddFieldDef("CITY", ftString, 20);
    customers.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    customers.IndexDefs().Add("ByCity", "CITY", ixCaseInsensitive);
    customers.CreateTable();

    TTarnTable orders(nullptr);
    orders.SetDatabaseName(argv[1]);
    orders.SetTableName("orders");
    if (orders.Exists()) orders.DeleteTable();
    orders.AddFieldDef("NUMBER", ftInteger, 0, true);
    orders.AddFieldDef("CUSTOMER", ftInteger, 0, true);
    orders.AddFieldDef("ITEM", ftString, 30);
    orders.AddFieldDef("QUANTITY", ftInteger);
    orders.IndexDefs().Add("", "NUMBER", ixPrimary | ixUnique);
    orders.IndexDefs().Add("ByCustomer", "CUSTOMER", 0);
    orders.CreateTable();

    // Appending: Append, set the fields, Post.
    customers.Open();
    for (const Customer& c : {Customer{1, "Ann Berg", "Oslo"}, Customer{2, "Bo Lind", "Bergen"},
                              Customer{3, "Cai Holm", "Tromso"}, Customer{4, "Dag Sand", "Oslo"}}) {
      customers.Append();
      customers.FieldByName("ID").SetAsInteger(c.Id);
      customers.FieldByName("NAME").SetAsString(c.Name);
      customers.FieldByName("CITY").SetAsString(c.City);
      customers.Post();
    }
    orders.Open();
    for (const Order& o : {Order{100, 1, "paper", 5}, Order{101, 2, "toner", 1}, Order{102, 1, "staples", 20},
                           Order{103, 4, "paper", 2}}) {
      orders.Append();
      orders.FieldByName("NUMBER").SetAsInteger(o.Number);
      orders.FieldByName("CUSTOMER").SetAsInteger(o.Customer);
      orders.FieldByName("ITEM").SetAsString(o.Item);
      orders.FieldByName("QUANTITY").SetAsInteger(o.Quantity);
      orders.Post();
    }

    // Finding by key on the primary index (the empty index name).
    std::cout << "find ID 3:\n";
    if (customers.FindKey({std::int64_t{3}})) Print(customers);
    std::cout << "find ID 9: " << (customers.FindKey({std::int64_t{9}}) ? "found" : "not found") << "\n";

    // A range on the secondary index: the cities from "bergen" to "oslo",
    // compared without case.
    customers.SetIndexName("ByCity");
    customers.SetRange({std::string("bergen")}, {std::string("oslo")});
    std::cout << "cities bergen..oslo:\n";
    for (customers.First(); !customers.Eof(); customers.Next()) Print(customers);
    customers.CancelRange();

    // Master and detail: the orders show only the current customer's.
    customers.SetIndexName("");
    orders.SetIndexName("ByCustomer");
    orders.SetMasterFields("ID");
    orders.SetMasterSource(&customers);
    std::cout << "orders by customer:\n";
    for (customers.First(); !customers.Eof(); customers.Next()) {
      Print(customers);
      for (orders.First(); !orders.Eof(); orders.Next())
        std::cout << "    #" << orders.FieldByName("NUMBER").AsInteger() << " "
                  << orders.FieldByName("QUANTITY").AsInteger() << " x " << orders.FieldByName("ITEM").AsString()
                  << "\n";
    }
    orders.Close();
    customers.Close();
  } catch (const std::exception& e) {
    std::cerr << "table_example: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
