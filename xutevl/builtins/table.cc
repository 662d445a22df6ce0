/*
 * table.cc - the builtin table and the list-method table: one row per
 * function a program calls by name, with its handler, run-mode bits or
 * selector, and help texts. A row whose handler is NULL belongs to a part
 * of the builtins that has not arrived; the call operator lets the search
 * go on past it.
 */
#include "builtins/builtins.h"
#include "debugger/debugger.h"
#include "builtins/result_tables.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

// The two tables turn the names a program writes into handler functions. Rows are built by the
// macros B and M, which work out the name length and put the arguments into the order of the
// struct fields, so a row is read through its macro and not by field position. Several names can
// share one handler, and the flags value then tells the handler which name was meant. Each table
// closes with a row whose name is NULL, so a walk can stop there without knowing the size. The
// builtin table also has its size checked at compile time, and the macros are undefined again at
// the end.
#define HIDDEN NULL
// A non-null pointer where HIDDEN is null, and both land in the help field. The two kinds of row
// are therefore told apart by a null test on that pointer and not by comparing text. The mark has
// no influence on the handler: "vcount" is HIDDEN and "memorystats" is LISTED, yet both carry a
// working function. Keep this a string literal, since turning it into NULL would make the two
// kinds the same.
#define LISTED ""
// The argument order differs from the field order: the handler comes fourth here but is stored
// third, and help comes third but is stored next to last. The name must be a string literal,
// because sizeof then counts its characters plus the terminator: "dim" has size 4 and is stored
// with length 3. A char pointer would compile too, but would give the size of the pointer minus 1.
// The fourth field is 0 in each row.
#define B(name, flags, help, handler, description, usage)                                        \
    {name, sizeof(name) - 1, handler, 0, flags, description, help, usage}

// Names with a common handler differ by flags where the behavior must differ: "sort" passes 1 and
// "sort_rev" 0, and likewise "symput" and "symputx". Where the flags are equal the names are plain
// aliases, as with "isBlob" and "isVarbinary", or "wait_for_next_action" and
// "wait_for_next_result". The rows are not in strict alphabetical order, since "Actionstate"
// follows "wait_for_next_result" and a second run begins there, so a binary search over them would
// miss names. A new row must go before the NULL row.
const TevlBuiltinRow tevl_builtin_table[] = {
    B("@whenEval", 0, HIDDEN, tevl_builtin_when_eval, "When expression evaluation",
      "when(value,value,...);"),
    B("actionq", 0x10000, HIDDEN, tevl_builtin_actionq, "Return a list of action Queue", "table = actionq(session_name);"),
    B("actionstatus", 0, LISTED, tevl_builtin_actionstatus, "Return TRUE if the session is active with an action", "boolean = actionstatus(session_name);"),
    B("add_table_attr", 0, LISTED, tevl_builtin_add_table_attr, "Add attributes to a result table ", "status = add_table_attr(table,dictionary,dictionary,...);"),
    B("addbygroup", 0, LISTED, tevl_builtin_addbygroup, "Creates a new result table from a BY-group table", "table = addbygroup(table);"),
    B("addrow", 0, LISTED, tevl_builtin_addrow, "Add a row to a result table", "status = addrow(table, {row1,...}, {row2,...});"),
    B("addunique", 0, LISTED, tevl_builtin_addunique, "Add a value to a list if the value does not exist in a list", "boolean = addunique(list,value);"),
    B("cancelaction", 0, LISTED, tevl_builtin_cancelaction, "Cancels the action running on the given session", "cancelaction(session name);"),
    B("cancelactions", 0, LISTED, tevl_builtin_cancelactions, "Cancel the actions on the given sessions", "cancelactions(s1,s2,${s3 s4 s5});"),
    B("clear", 0, LISTED, tevl_builtin_clear, "Clear the given value", "clear(value);"),
    B("codestore", 0, HIDDEN, tevl_builtin_codestore, "create a codestore variable", ""),
    B("codetostatus", 0, LISTED, tevl_builtin_codetostatus, "Convert the action exit status into a dictionary", "dictionary = codetostatus(_status.statusCode);"),
    B("combine_tables", 0, LISTED, tevl_builtin_combine_tables, "Create a new result table that has the name of the first table, and contains all rows from all tables", "table = combine_tables(tables,pattern to match against name);"),
    B("compile_source", 0, HIDDEN, tevl_builtin_compile_source, "compile source", ""),
    B("create_parallel_session", 0x20000, LISTED, tevl_builtin_create_parallel_session, "Create a parallel session", "sessionname = create_parallel_session(number_or_workers, optional name);"),
    B("create_session", 0, HIDDEN, tevl_builtin_noop, "create a session", ""),
    B("debugger", 0, HIDDEN, tevl_builtin_debugger, "Enter the debugger", ""),
    B("debugsrc", 0, HIDDEN, tevl_builtin_debugsrc, "print opcodes", ""),
    B("jsonsrc", 0, HIDDEN, tevl_builtin_jsonsrc, "print opcodes", ""),
    B("default_codestore", 0, HIDDEN, tevl_builtin_default_codestore, "Set the default codestore list", ""),
    B("decrypt", 0, HIDDEN, tevl_builtin_decrypt, "decrypt),                                                        NULL,                    (uint8_t *)(string = decrypt(varb);", NULL),
    B("dictionary", 0, LISTED, tevl_builtin_dictionary, "Search for a value in a dictionary given the key", "value = dictionary( dictionary, string, recurse);"),
    B("dim", 0, LISTED, tevl_builtin_dim, "Retrieve the dimensions of a variable", "int = dim( value );"),
    B("encrypt", 0, HIDDEN, tevl_builtin_encrypt, "encrypt),                                                        NULL,                    (uint8_t *)(varbinary = encrypt(string);", NULL),
    B("execute", 0, LISTED, tevl_builtin_execute, "Compile and execute the given code.", "rc = execute(code);"),
    B("exists", 0, LISTED, tevl_builtin_exists, "Search a dictionary to see if a key exists", "boolean = exists(dictionary,key);"),
    B("exit", 0, LISTED, tevl_builtin_exit, "Exit the current stream with the given status", "exit(status, severity, debug_message);"),
    B("findtable", 0, LISTED, tevl_builtin_findtable, "Find the first result table in a list", "table = findtable(list);"),
    B("fmtvar", 0, LISTED, tevl_builtin_fmtvar, "Create format variable", "var = fmtvar(name,width,decimal);"),
    B("getenv", 0x10000, LISTED, tevl_builtin_getenv, "Get the environment variable for the given string", "string = getenv(string);"),
    B("getresult", 0x10000, LISTED, tevl_builtin_getresult, "Get the results associated with the id or tag", "job    = getresult(id | tag);"),
    B("ifmn", 0, HIDDEN, tevl_builtin_ifmn, "tevl_exc_ifmn ", ""),
    B("input_format", 0, LISTED, tevl_builtin_ifmn, "Convert a string to a value", " value = input_format( string );"),
    B("isArray", 0x64, LISTED, tevl_builtin_isarray, "Determine if the value is an array or not", "boolean = isArray(value);"),
    B("isBlob", 0xd, LISTED, tevl_builtin_is_type, "Determine if the value is a blob or not", "boolean = isBlob(value);"),
    B("isDictionary", 0x65, LISTED, tevl_builtin_isdictionary, "Determine if the value is a dictionary or not", "boolean = isDictionary(value);"),
    B("isDouble", 0x3, LISTED, tevl_builtin_is_type, "Determine if the value is a double or not", "boolean = isDouble(value);"),
    B("isInteger", 0x2, LISTED, tevl_builtin_is_type, "Determine if the value is an integer or not", "boolean = isInteger(value);"),
    B("isList", 0xb, LISTED, tevl_builtin_is_type, "Determine if the value is a list or not", "boolean = isList(value);"),
    B("isString", 0x4, LISTED, tevl_builtin_is_type, "Determine if the value is a string or not", "boolean = isString(value);"),
    B("isTable", 0x7, LISTED, tevl_builtin_is_type, "Determine if the value is a table or not", "boolean = isTable(value);"),
    B("isType", 0x6a, LISTED, tevl_builtin_is_type, "Determine if the value's type is a specific type or not", "boolean = isType(value,type);"),
    B("isVarbinary", 0xd, LISTED, tevl_builtin_is_type, "Determine if the value is a varbinary or not", "boolean = isVarbinary(value);"),
    B("json2tevl", 0, HIDDEN, tevl_builtin_json2tevl, "jason to tevl expresssion ", ""),
    B("json2tevlsrc", 0, HIDDEN, tevl_builtin_json2tevlsrc, "jason to tevl expresssion ", ""),
    B("libname", 0x20000, HIDDEN, tevl_builtin_libname, "resolve libname", ""),
    B("list_parallel_sessions", 0x20000, LISTED, tevl_builtin_list_parallel_sessions, "List all parallel sessions", ""),
    B("list_sessions", 0, HIDDEN, tevl_builtin_list_sessions, "list all sessions", ""),
    B("loc", 0, LISTED, tevl_builtin_loc, "Return the row in which the given value is found in the given column", " value = loc(value,value);"),
    B("memorystats", 0, LISTED, tevl_builtin_memorystats, "Return CPU and Memory Statistics in a dictionary", "dictionary = memorystats();"),
    B("newtable", 0, LISTED, tevl_builtin_newtable, "Create a new result table", "table = newtable(table_name,{ column1=Column1_name, ..}, {column1_type,...}, {row1,...}, {row2,...}, ...);"),
    B("put", 0, LISTED, tevl_builtin_put, "Format a value with a given format and return a string", "string = put( value, format);"),
    B("readfile", 0x10000, LISTED, tevl_builtin_readfile, "Return the file contents of the 'filename' ", "string = readfile(filename);"),
    B("readpath", 0x10000, LISTED, tevl_builtin_readpath, "Return the contents of the file given as a string", "string = readpath(pathname);"),
    B("result_by_col", 0, LISTED, tevl_builtin_result_by_col, "subset a result table by column namne ", "table = result_by_type( table, column, column,...);"),
    B("result_by_type", 0, LISTED, tevl_builtin_result_by_type, "subset a result table by datatype", "table = result_by_type( table, type, type,...);"),
    B("send_response", 0x20000, LISTED, tevl_builtin_send_response, "Send a response to the client", ""),
    B("sleep", 0, LISTED, tevl_builtin_sleep, "Sleep in the operating system (OS) for the number of seconds specified", "sleep(seconds);"),
    B("sort", 0x1, LISTED, tevl_builtin_sort, "sorted list/table in ascending order", "sort(list); sort(table,'column');"),
    B("sort_rev", 0, LISTED, tevl_builtin_sort, "sorted list/table in descending order", "sort_rev(list); sort_rev(table,'column');"),
    B("symdel", 0, LISTED, tevl_builtin_symdel, "Delete a macro variable", "symdel(macro_name);"),
    B("symget", 0, LISTED, tevl_builtin_symget, "Get the value if a macro variable", "symget(macro_name);"),
    B("symput", 0x1, LISTED, tevl_builtin_symput, "Assign a character value to a macro value", "symput(macro_name, value);"),
    B("symputx", 0, LISTED, tevl_builtin_symput, "Assign a value to a macro value, and removes both leading and trailing blanks", "sumputx(macro_name, value);"),
    B("tabcolumns", 0, LISTED, tevl_builtin_tabcolumns, "Extract a table's column names into a dictionary", "directory = tabcolumns(table);"),
    B("tabtypes", 0, LISTED, tevl_builtin_tabtypes, "Extract a table's data types into a dictionary", "directory = tabtypes(table);"),
    B("term_parallel_session", 0x20000, LISTED, tevl_builtin_term_parallel_session, "Term a parallel session", ""),
    B("timestamp", 0, LISTED, tevl_builtin_timestamp, "Return the current date and time", "integer = timestamp(return_type);"),
    B("unique", 0, LISTED, tevl_builtin_unique, "Return if the list has unique values", "boolean = unique(list,value);"),
    B("upload_codestore", 0, HIDDEN, tevl_builtin_upload_codestore, "upload a codestore", ""),
    B("uuid", 0, LISTED, tevl_builtin_uuid, "Return the universal unique identifier (UUID) for the given session", "string = uuid();"),
    B("wait_for_next_action", 0, LISTED, tevl_builtin_wait_for_next_action, "Wait for the next action result", "dictionary = wait_for_next_action( 0 | { list of job names} | jobname);"),
    B("wait_for_next_result", 0, LISTED, tevl_builtin_wait_for_next_action, "Wait for the next action result", "dictionary = wait_for_next_result( 0 | { list of job names} | jobname);"),
    B("Actionstate", 0, HIDDEN, tevl_builtin_actionstate, "action state", ""),
    B("allper", 0, HIDDEN, tevl_builtin_allper, "", ""),
    B("batchmode", 0, HIDDEN, tevl_builtin_batchmode, "Enter Action into batch mode", ""),
    B("closeconn", 0, HIDDEN, tevl_builtin_closeconn, "close connection ", ""),
    B("descval", 0, HIDDEN, tevl_builtin_descval, "Value inventory", ""),
    B("debugstate", 0, HIDDEN, tevl_builtin_debugstate, "", ""),
    B("getautos", 0, HIDDEN, tevl_builtin_getautos, "get automatic variables", ""),
    B("getglobals", 0, HIDDEN, tevl_builtin_getglobals, "get global variables", ""),
    B("longjmp", 0, HIDDEN, tevl_builtin_longjmp, "longjump", ""),
    B("poolinfo", 0, HIDDEN, tevl_builtin_poolinfo, "xumPoolInfo", ""),
    /* stored with its own length, so that a call can reach it */
    B("xrand", 0, HIDDEN, tevl_builtin_xrand, "", "double = rand();"),
    B("randperk", 0, HIDDEN, tevl_builtin_randperk, "", ""),
    B("randperm", 0, HIDDEN, tevl_builtin_randperm, "", ""),
    B("reconnect", 0, HIDDEN, tevl_builtin_reconnect, "Drop line and reconnect", ""),
    B("runmode", 0, HIDDEN, tevl_builtin_runmode, "runmode", "string = runmode();"),
    B("setjmp", 0, HIDDEN, tevl_builtin_setjmp, "Setjmp", ""),
    B("traceback", 0, HIDDEN, tevl_builtin_traceback, "traceback", ""),
    B("transpose", 0, HIDDEN, tevl_builtin_transpose, "Transpose  table  ", ""),
    B("vc2string", 0, HIDDEN, tevl_builtin_vc2string, "Create  new table with string instead of varchar", ""),
    B("vcount", 0, HIDDEN, tevl_builtin_vcount, "Return the number of values", ""),
    {NULL, 0, NULL, 0, 0, NULL, NULL, NULL},
};
// Dividing the size of the array by the size of one row gives the row count, the closing row
// included: 93 + 1 = 94. Adding or removing a builtin stops the build until the number here is
// changed, and the message should be changed with it. Only the count is checked, so a repeated
// name, a wrong handler or wrong flags still compile.
static_assert(sizeof tevl_builtin_table / sizeof tevl_builtin_table[0] == 94,
              "93 builtin rows and the end row");

// Works like B, with the length again taken from a string literal, so "min" is stored with length
// 3. List methods have no help mark and no usage text: the row has seven fields instead of eight,
// and its last one is a plain 0. The two macros are therefore not interchangeable. Here the
// arguments do follow the order of the fields, apart from flags, which is written before the
// handler and stored after it.
#define M(name, flags, handler, description) {name, sizeof(name) - 1, handler, 0, flags, description, 0}

// "sort" and "sort_rev" use the same handler and the same flags, 1 and 0, as their rows in
// tevl_builtin_table, so a change to what the flag means has to be made in both tables. The other
// six names appear in this table only, each with a handler of its own and flags of 0. No
// compile-time count guards this array, which makes the closing NULL row the one mark of its end.
// In C++ a const array at namespace scope is private to its file unless an extern declaration is
// in view.
const TevlListMethodRow tevl_list_method_table[] = {
    M("min", 0, tevl_builtin_min, "min"),
    M("max", 0, tevl_builtin_max, "max"),
    M("sqrt", 0, tevl_builtin_sqrt, "sqrt"),
    M("lgamma", 0, tevl_builtin_lgamma, "lgamma"),
    M("exp", 0, tevl_builtin_exp, "exp"),
    M("log", 0, tevl_builtin_log, "log"),
    M("sort", 1, tevl_builtin_sort, "sorted list in ascending order"),
    M("sort_rev", 0, tevl_builtin_sort, "sorted list in descending order"),
    {NULL, 0, NULL, 0, 0, NULL, 0},
};

#undef B
#undef M
#undef HIDDEN
#undef LISTED
