// The query component end to end: a module with a session, a database
// component and a query, running statements the way the status page does,
// with parameters, ExecSQL, DataSource links, live answers and the database
// flags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "components/tarn_query.h"

namespace tarn::component_testing {
namespace {

// QueryTest gives each test a module that owns session "S", a table "user" with three rows, a
// database component that reaches the test directory under the name "Vantrel", and a query bound
// to that name and session. extra_ holds a second query for the tests that need one.
class QueryTest : public ComponentTest {
 protected:
  // The rows give two BOB rows (limits 100 and -1, the second with a NULL name) and one ANN row
  // (limit 20, NULL flag). Later counts and orders depend on exactly these values.
  void SetUp() override {
    ComponentTest::SetUp();
    module_ = &NewOwner("Module");
    session_ = &NewSession("S", module_);
    MakeTable(*session_, "CREATE TABLE \"user\" (\"USER\" CHAR(20), NAME CHAR(20), LIMIT_P INTEGER, FLAG BOOLEAN)",
              {"INSERT INTO \"user\" VALUES ('BOB', 'laser', 100, TRUE)",
               "INSERT INTO \"user\" VALUES ('BOB', NULL, -1, FALSE)",
               "INSERT INTO \"user\" VALUES ('ANN', 'ink', 20, NULL)"});
    // The database component is made after the table exists. It names both a directory and the
    // session, so queries reach the data through the name "Vantrel".
    database_ = std::make_unique<TTarnDatabase>(module_);
    database_->SetDatabaseName("Vantrel");
    database_->SetDirectory(data_.Path());
    database_->SetSessionName("S");
    query_ = std::make_unique<TTarnQuery>(module_);
    query_->SetDatabaseName("Vantrel");
    query_->SetSessionName("S");
  }
  // The queries are reset before the database component they name, and all of them before the base
  // teardown.
  void TearDown() override {
    extra_.reset();
    query_.reset();
    database_.reset();
    ComponentTest::TearDown();
  }
  // Run first closes the query, so every call starts from a closed query. Prepare runs before
  // Open, so a test can read Prepared() and StatementType() afterwards.
  void Run(TTarnQuery& query, const std::string& sql) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    query.Prepare();
    query.Open();
  }
  // Column counts RecordCount() rows from First instead of testing Eof, so a query with no rows
  // yields an empty vector. Values come back through AsString, so a NULL name becomes "".
  std::vector<std::string> Column(TTarnQuery& query, const std::string& field) {
    std::vector<std::string> values;
    query.First();
    for (int i = 0; i < query.RecordCount(); ++i) {
      values.push_back(query.FieldByName(field).AsString());
      query.Next();
    }
    return values;
  }

  TComponent* module_ = nullptr;
  TTarnSession* session_ = nullptr;
  std::unique_ptr<TTarnDatabase> database_;
  std::unique_ptr<TTarnQuery> query_;
  std::unique_ptr<TTarnQuery> extra_;
};

TEST_F(QueryTest, StatementsRunTheWayThePageRunsThem) {
  TTarnQuery& q = *query_;
  // The table and column are named in single quotes and wrapped in Upper. Both BOB rows match and
  // come back in stored order: limit 100 first, then -1.
  Run(q, "select * from 'user' where Upper('user'.'user') = 'BOB'");
  EXPECT_TRUE(q.Prepared());
  EXPECT_EQ(q.StatementType(), stSelect);
  ASSERT_EQ(q.RecordCount(), 2);
  q.First();
  EXPECT_EQ(q.FieldByName("USER").AsString(), "BOB");
  EXPECT_EQ(q.FieldByName("limit_p").AsInteger(), 100);
  // A boolean field reads as the text "True".
  EXPECT_EQ(q.FieldByName("FLAG").AsString(), "True");
  q.Next();
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "");
  EXPECT_EQ(q.FieldByName("LIMIT_P").AsInteger(), -1);
  q.Next();
  EXPECT_TRUE(q.Eof());

  // Even with no rows, the fields of the answer still exist, and reading them gives 0 and "".
  Run(q, "select * from 'user' where \"USER\" = 'NOBODY'");
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldByName("LIMIT_P").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "");

  // The last statement without First: an opened query stands on its first row.
  Run(q, "select NAME, LIMIT_P from \"user\" order by LIMIT_P");
  // The order by LIMIT_P gives -1, 20 and 100, so NAME reads "", "ink", "laser".
  EXPECT_EQ(q.FieldByName("LIMIT_P").AsInteger(), -1);
  EXPECT_EQ(Column(q, "NAME"), (std::vector<std::string>{"", "ink", "laser"}));

  // Closing the database closes and unprepares the query; a new Prepare makes a new statement.
  database_->SetConnected(false);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(database_->DataSetCount(), 0);
  // A new Prepare and Open reconnects the database by itself, as Connected() shows.
  q.Prepare();
  q.Open();
  EXPECT_TRUE(database_->Connected());
  EXPECT_EQ(q.RecordCount(), 3);
}

TEST_F(QueryTest, SqlChangesUnprepareAndErrorsLeaveTheQueryUnprepared) {
  TTarnQuery& q = *query_;
  q.SQL().Add("select * from \"user\"");
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  // Changing the SQL text unprepares the query. The update then cannot be opened as a dataset, but
  // ExecSQL runs it and touches only ANN's row.
  q.SQL().SetText("update \"user\" set LIMIT_P = 5 where \"USER\" = 'ANN'");
  EXPECT_FALSE(q.Prepared());
  q.Prepare();
  EXPECT_EQ(q.StatementType(), stUpdate);
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "Error creating table handle.");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);

  // A Prepare that fails leaves the query unprepared, with no dataset counted on the database.
  q.SQL().SetText("select from where");
  EXPECT_NE(ErrorOf([&] { q.Prepare(); }), "");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(database_->DataSetCount(), 0);

  // An empty statement and the one-word text "x" both give the same refusal, from Open as well as
  // from Prepare.
  q.SQL().Clear();
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "No SQL statement available");
  EXPECT_EQ(ErrorOf([&] { q.Prepare(); }), "No SQL statement available");
  EXPECT_FALSE(q.Prepared());
  q.SQL().Add("x");
  EXPECT_EQ(ErrorOf([&] { q.Prepare(); }), "No SQL statement available");

  // While the query is open, changing the database name and ExecSQL are both refused. An unknown
  // field name raises an error naming the field.
  Run(q, "select * from \"user\"");
  EXPECT_EQ(ErrorOf([&] { q.SetDatabaseName("Other"); }), "Cannot perform this operation on an open database.");
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { q.FieldByName("MISSING"); }), "Field 'MISSING' not found");
  // Close keeps the prepared statement, but changing the database name afterwards drops it.
  q.Close();
  EXPECT_TRUE(q.Prepared());
  q.SetDatabaseName("Other");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(database_->DataSetCount(), 0);
}

// A table that is not there is named by its name alone, also when the
// statement names it with a directory: the message never shows a path.
TEST_F(QueryTest, AMissingTableIsNamedWithoutItsDirectory) {
  TTarnQuery& q = *query_;
  // The bare name and the quoted full path with the .DAT suffix both report just 'nosuch'.
  for (const std::string& from : {std::string("nosuch"), "'" + data_.Path() + "nosuch.DAT'"}) {
    q.SQL().SetText("select * from " + from);
    EXPECT_EQ(ErrorOf([&] { q.Open(); }), "engine: Tarn Engine Error # 11010 Table 'nosuch' does not exist") << from;
    EXPECT_FALSE(q.Active());
  }
}

TEST_F(QueryTest, ParametersReachTheStatement) {
  TTarnQuery& q = *query_;
  q.SQL().Add("select \"USER\", LIMIT_P from \"user\" where LIMIT_P > :low and \"USER\" = :who order by LIMIT_P");
  // With low 0 and who BOB, only the row with limit 100 qualifies.
  q.ParamByName("low").SetAsInteger(0);
  q.ParamByName("who").SetAsString("BOB");
  q.Open();
  EXPECT_EQ(Column(q, "LIMIT_P"), (std::vector<std::string>{"100"}));
  q.Close();
  // A new parameter value keeps the query prepared. At -2.5 the -1 row qualifies too.
  q.ParamByName("low").SetAsFloat(-2.5);
  EXPECT_TRUE(q.Prepared());
  q.Open();
  EXPECT_EQ(Column(q, "LIMIT_P"), (std::vector<std::string>{"-1", "100"}));
  q.Close();
  q.ParamByName("who").SetAsString("ANN");
  // ANN's only limit is 20, which is below 30, so no rows remain.
  q.ParamByName("low").SetAsLargeInt(30);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 0);
  q.Close();

  // A long text goes as a BLOB value; a null parameter stores NULL.
  q.SQL().SetText("create table notes (ID INTEGER, TXT BLOB(0, 1), N INTEGER)");
  q.ExecSQL();
  q.SQL().SetText("insert into notes values (:id, :txt, :n)");
  q.ParamByName("id").SetAsInteger(1);
  // The 400-character text is stored whole in the BLOB column and read back unchanged.
  const std::string longText(400, 'z');
  q.ParamByName("txt").SetAsString(longText);
  // The type is set before Clear, so the parameter has a type while its value is NULL.
  q.ParamByName("n").SetDataType(ftInteger);
  q.ParamByName("n").Clear();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  Run(q, "select * from notes");
  EXPECT_EQ(q.FieldByName("TXT").AsString(), longText);
  EXPECT_TRUE(q.FieldByName("N").IsNull());

  q.Close();
  // A parameter with no value and no source makes Open fail, and the query stays closed.
  q.SQL().SetText("select * from \"user\" where \"USER\" = :nothing");
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "No value for parameter 'nothing'");
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryTest, DataSourceFillsUnboundParametersAndFollowsTheSource) {
  TTarnQuery& master = *query_;
  // The master lists the distinct users in order: ANN, then BOB. The detail's :UNAME takes the
  // master's current UNAME.
  Run(master, "select distinct \"USER\" as UNAME from \"user\" order by UNAME");
  extra_ = std::make_unique<TTarnQuery>(module_);
  TTarnQuery& detail = *extra_;
  detail.SetDatabaseName("Vantrel");
  detail.SetSessionName("S");
  detail.SQL().Add("select LIMIT_P from \"user\" where \"USER\" = :UNAME order by LIMIT_P");
  detail.SetDataSource(&master);
  detail.Open();
  EXPECT_EQ(Column(detail, "LIMIT_P"), (std::vector<std::string>{"20"}));
  // Moving the master re-runs the detail for BOB, giving -1 and 100.
  master.Next();
  EXPECT_TRUE(detail.Active());
  EXPECT_EQ(Column(detail, "LIMIT_P"), (std::vector<std::string>{"-1", "100"}));
  // A value the application binds wins over the source.
  detail.ParamByName("uname").SetAsString("ANN");
  master.First();
  EXPECT_EQ(Column(detail, "LIMIT_P"), (std::vector<std::string>{"20"}));

  // Linking a query to itself, or closing a loop, is refused, and the master's source stays empty.
  EXPECT_EQ(ErrorOf([&] { detail.SetDataSource(&detail); }), "Circular data links are not allowed.");
  EXPECT_EQ(ErrorOf([&] { master.SetDataSource(&detail); }), "Circular data links are not allowed.");
  EXPECT_EQ(master.DataSource(), nullptr);
  // The source going away leaves the link empty.
  query_.reset();
  EXPECT_EQ(detail.DataSource(), nullptr);
}

TEST_F(QueryTest, LiveAnswersCanBeEditedUnlessReadOnly) {
  TTarnQuery& q = *query_;
  q.SetRequestLive(true);
  Run(q, "select * from \"user\" where \"USER\" = 'ANN'");
  // The edits below require a live answer, hence ASSERT.
  ASSERT_TRUE(q.ResultIsLive());
  EXPECT_TRUE(q.CanModify());
  q.Edit();
  q.FieldByName("LIMIT_P").SetAsInteger(77);
  q.Post();
  // Running the statement again reads the posted value back from the table.
  Run(q, "select LIMIT_P from \"user\" where \"USER\" = 'ANN'");
  EXPECT_EQ(q.FieldByName("LIMIT_P").AsInteger(), 77);
  q.Close();
  // ReadOnly is set while closed. Changing it while open is refused.
  q.SetReadOnly(true);
  q.Open();
  EXPECT_FALSE(q.CanModify());
  EXPECT_EQ(ErrorOf([&] { q.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { q.SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
  q.Close();
  q.SetRequestLive(false);
  q.SetReadOnly(false);
  // Without RequestLive the answer is not live and cannot be modified.
  Run(q, "select * from \"user\"");
  EXPECT_FALSE(q.ResultIsLive());
  EXPECT_FALSE(q.CanModify());
}

TEST_F(QueryTest, SaveToTableWritesTheAnswer) {
  TTarnQuery& q = *query_;
  std::vector<int> progress;
  // The progress values are collected but never asserted.
  q.OnSaveProgress = [&](TTarnQuery&, std::uint16_t percent) { progress.push_back(percent); };
  q.SQL().Add("select \"USER\", LIMIT_P from \"user\" where LIMIT_P > 0");
  q.SaveToTable("copy", "Vantrel");  // not open: nothing happens
  q.Open();
  q.SaveToTable("copy", "Vantrel");
  // The copy holds only rows with LIMIT_P above 0: ANN with 20 and BOB with 100.
  Run(q, "select * from copy order by LIMIT_P");
  EXPECT_EQ(Column(q, "LIMIT_P"), (std::vector<std::string>{"20", "100"}));
}

TEST_F(QueryTest, DatabaseNamedByPathOpensThroughATemporaryDatabase) {
  TTarnQuery& q = *query_;
  // With KeepConnections off, the temporary database made for the path exists while the query uses
  // it, and is gone after both Close and UnPrepare.
  session_->SetKeepConnections(false);
  q.SetDatabaseName(data_.Path());
  Run(q, "select * from \"user\"");
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_NE(session_->FindDatabase(data_.Path()), nullptr);
  q.Close();
  q.UnPrepare();
  EXPECT_EQ(session_->FindDatabase(data_.Path()), nullptr);
}

TEST_F(QueryTest, QueryTakesTheNameOfItsOwnersAutoSession) {
  TComponent& owner = NewOwner("Web");
  // The session is created with an empty name, and automatic naming gives it a non-empty one. A
  // query owned by the same owner takes that name.
  TTarnSession& auto_session = NewSession("", &owner);
  auto_session.SetName("MySession");
  auto_session.SetAutoSessionName(true);
  extra_ = std::make_unique<TTarnQuery>(&owner);
  EXPECT_EQ(extra_->SessionName(), auto_session.SessionName());
  EXPECT_NE(extra_->SessionName(), "");
  // Automatic numbers are process-wide and outlive their sessions: give it back.
  extra_.reset();
  auto_session.SetAutoSessionName(false);
}

}  // namespace
}  // namespace tarn::component_testing
