/*
 * tevl.h - the interpreter's records: the context, code streams and their
 * entries, tokens and expressions, call frames and bindings, the closed
 * tables (statements, operators, builtins), text buffers, output
 * destinations and formats, and the status words.
 *
 * Every module of xutevl includes it; the cross-file functions of each
 * folder are declared in that folder's header (compiler.h, runtime.h,
 * output.h, builtins.h).
 *
 * Runs leave through recovery points (longjmp): code that runs programs,
 * compiles statements or evaluates expressions keeps no object with a
 * destructor on the stack. Memory comes from the kernel's pools: the
 * context's general and value pools, and each code stream's pools.
 */
#ifndef TEVL_H
#define TEVL_H

#define TEVL_INTERNAL 1

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "xum.h"
#include "xutevl.h"

struct TevlCodeEntry;
typedef struct TevlCodeEntry TevlCodeEntry;
typedef struct TevlCodeStream TevlCodeStream;
typedef struct TevlToken TevlToken;
typedef struct TevlList TevlList;
typedef struct TevlExpr TevlExpr;
typedef struct TevlPathStep TevlPathStep;
typedef struct TevlJumpRecord TevlJumpRecord;
typedef struct TevlBlock TevlBlock;
typedef struct TevlBinding TevlBinding;
typedef struct TevlCallFrame TevlCallFrame;
typedef struct TevlFunction TevlFunction;
typedef struct TevlEvalStack TevlEvalStack;
typedef struct TevlOpArgs TevlOpArgs;
typedef struct TevlStrbuf TevlStrbuf;
typedef struct TevlOutputDest TevlOutputDest;
typedef struct TevlLocation TevlLocation;
typedef struct TevlFormatRecord TevlFormatRecord;
typedef struct TevlImport TevlImport;
typedef struct TevlScanToken TevlScanToken;

/* ------------------------------------------------------------- statuses */

/* Message ids (their texts are in the host's catalogue). */
enum {
    TEVL_E_PAREN = (XUStatus)0x8afff001,        /* ")" without "(" or open group */
    TEVL_E_BRACKET = (XUStatus)0x8afff002,      /* "]" without "[" */
    TEVL_E_BRACE = (XUStatus)0x8afff003,        /* "}" without "{" */
    TEVL_E_LIST_OPEN = (XUStatus)0x8afff004,    /* tokens end while a list is built */
    TEVL_E_NO_STOP = (XUStatus)0x8afff005,      /* tokens ran out without a stop */
    TEVL_E_COMMA = (XUStatus)0x8afff006,        /* misplaced "," */
    TEVL_E_INCOMPLETE = (XUStatus)0x8afff007,   /* statement incomplete */
    TEVL_E_TWO_OPERANDS = (XUStatus)0x8afff008, /* two operands in a row */
    TEVL_E_OPERATOR = (XUStatus)0x8afff009,     /* operator where an operand is required */
    TEVL_E_NOT_AFTER = (XUStatus)0x8afff00a,    /* "!" after an operand */
    TEVL_E_TOKEN = (XUStatus)0x8afff00b,        /* unexpected token */
    TEVL_E_EXPR = (XUStatus)0x8afff00c,         /* bad expression */
    TEVL_E_TARGET = (XUStatus)0x8afff00d,       /* bad assignment target */
    TEVL_E_NO_EVAL = (XUStatus)0x8afff016,      /* no evaluation record */
    TEVL_E_NO_BLOCK = (XUStatus)0x8afff017,     /* no open block to close */
    TEVL_E_NO_HANDLER = (XUStatus)0x8afff018,   /* statement without compile handler */
    TEVL_E_NO_VALUE = (XUStatus)0x8afff019,     /* a variable without value */
    TEVL_E_NO_VALUE_STATUS = (XUStatus)0x8afff01a,
    TEVL_E_RETURN = (XUStatus)0x8afff020,       /* return: ends a stream normally */
    TEVL_E_ASSIGN_TARGET = (XUStatus)0x8afff022,
    TEVL_E_NO_EQUALS = (XUStatus)0x8afff024,
    TEVL_E_RUN_FAILED = (XUStatus)0x8afff028,
    TEVL_E_FINISH_OPEN = (XUStatus)0x8afff02f,
    TEVL_E_SELECT_STMT = (XUStatus)0x8afff02d,
    TEVL_E_BAD_OPERATOR = (XUStatus)0x8afff031,
    TEVL_E_NOT_LIST = (XUStatus)0x8afff033,
    TEVL_E_DECLINED = (XUStatus)0x8afff034,
    TEVL_E_NO_RESUME = (XUStatus)0x8afff035,
    TEVL_E_LONGJMP = (XUStatus)0x8afff036,
    TEVL_E_STMT_START = (XUStatus)0x8afff037,
    TEVL_E_TARGET_NAME = (XUStatus)0x8afff038,
    TEVL_E_POSITION = (XUStatus)0x8afff039,
    TEVL_E_MEMBER = (XUStatus)0x8afff03a,
    TEVL_E_MEMBER_REFUSED = (XUStatus)0x8afff03f,
    TEVL_E_NOT_APPLICABLE = (XUStatus)0x8afff135, /* a member-style handler refuses its left side */
    TEVL_E_REFUSED_TEXT = (XUStatus)0x8afff138,
    TEVL_E_NEEDS_NAME = (XUStatus)0x8afff04a,
    TEVL_E_DOLLAR = (XUStatus)0x8afff04d,
    TEVL_E_NO_POOL = (XUStatus)0x8afff056,
    TEVL_E_TABLE_ORDER = (XUStatus)0x8afff057,
    TEVL_E_NO_CTB = (XUStatus)0x8afff058,
    TEVL_E_NO_FACILITY = (XUStatus)0x8afff059,
    TEVL_E_NO_NLS = (XUStatus)0x8afff05a,
    TEVL_E_PREDEFINED = (XUStatus)0x8afff05b,
    TEVL_E_OVER_RETURN = (XUStatus)0x8afff06f,
    TEVL_E_FEW_OPERANDS = (XUStatus)0x8afff070,
    TEVL_ON_RETURN = (XUStatus)0x8afff071,
    TEVL_ON_OTHER = (XUStatus)0x8afff072,       /* also: an operand cannot be read as a number */
    TEVL_ON_REPLACE = (XUStatus)0x8afff073,
    TEVL_N_TEXT_NUMBER = (XUStatus)0x8afff075,  /* note: a text was read as a number */
    TEVL_E_ARGTYPE = (XUStatus)0x8afff076,
    TEVL_E_NOT_COMPLETE = (XUStatus)0x8afff098,
    TEVL_E_DEST_UNKNOWN = (XUStatus)0x8afff08c,
    TEVL_E_DEST_NO_FILE = (XUStatus)0x8afff08d,
    TEVL_E_LOCATION_READ = (XUStatus)0x8afff09c,
    TEVL_N_REDEFINED = (XUStatus)0x8afff0a2,
    TEVL_E_NOTHING_TO_CLOSE = (XUStatus)0x8afff0a3,
    TEVL_E_TYPE_NUMBER = (XUStatus)0x8afff0a8,
    TEVL_E_IMPORT = (XUStatus)0x8afff0b1,
    TEVL_W_LABEL_MISSING = (XUStatus)0x8afff0b4,
    TEVL_E_FILE_READ = (XUStatus)0x8afff0e3,
    TEVL_E_FILE_OPEN = (XUStatus)0x8afff0e4,
    TEVL_E_MISSING_NAME = (XUStatus)0x8afff0f2,
    TEVL_E_PUT_FORMAT = (XUStatus)0x8afff0f8,
    TEVL_E_FMTVAR = (XUStatus)0x8afff0f9,
    TEVL_E_FORMAT_UNKNOWN = (XUStatus)0x8afff0fb,
    TEVL_E_FORMAT_WIDTH = (XUStatus)0x8afff0fd,
    TEVL_E_FORMAT_DECIMALS = (XUStatus)0x8afff0fe,
    TEVL_E_DEFERRED = (XUStatus)0x8afff0ff,
    TEVL_E_EMPTY_STMT = (XUStatus)0x8afff100,
    TEVL_E_DOLLAR_OPEN = (XUStatus)0x8afff102,
    TEVL_E_NO_IOE = (XUStatus)0x8afff103,
    TEVL_E_PATH = (XUStatus)0x8afff104,
    TEVL_E_ELEMENT = (XUStatus)0x8afff105,
    TEVL_E_DEST_RECORD = (XUStatus)0x8afff106,
    TEVL_W_UNSET = (XUStatus)0x8afff110,        /* warning: a variable used before it was set */
    TEVL_E_UNKNOWN_FUNCTION = (XUStatus)0x8afff111,
    TEVL_E_NOT_FORMATTABLE = (XUStatus)0x8afff11f,
    TEVL_W_NAME_RANGE = (XUStatus)0x8afff121,
    TEVL_E_IMPORT_LOAD = (XUStatus)0x8afff125,
    TEVL_W_NOT_DONE = (XUStatus)0x8afff126,
    TEVL_E_LOCATION = (XUStatus)0x8afff127,
    TEVL_E_LOCATION_NAME = (XUStatus)0x8afff128,
    TEVL_E_GOTO_OUT = (XUStatus)0x8afff136,
    TEVL_N_INTERRUPTED = (XUStatus)0x8afff13e,
    TEVL_ON_IGNORE = (XUStatus)0x8afff143,
    TEVL_ON_NONE = (XUStatus)0x8afff144,
    TEVL_ON_CANCEL = (XUStatus)0x8afff145,
    TEVL_E_ELSE = (XUStatus)0x8afff148,
    TEVL_W_NOT_NUMBER = (XUStatus)0x8afff14b,
    TEVL_W_LITERAL = (XUStatus)0x8afff14c,
    TEVL_W_DIGIT = (XUStatus)0x8afff14d,
    TEVL_N_MACRO_UNKNOWN = (XUStatus)0x8afff166,
    TEVL_E_OPEN_SQUOTE = (XUStatus)0x8afff167,
    TEVL_E_OPEN_DQUOTE = (XUStatus)0x8afff168,
    TEVL_E_OPEN_ESCAPE = (XUStatus)0x8afff169,
    TEVL_E_OPEN_TEXT = (XUStatus)0x8afff170,
    TEVL_W_CAST_MISSING = (XUStatus)0x8afff181,
    TEVL_E_OPEN_CLASS = (XUStatus)0x8afff197,
    TEVL_E_OPEN_RAW = (XUStatus)0x8afff198,
    TEVL_E_LOCALE = (XUStatus)0x8afff1a8,
    TEVL_W_DIVIDE_ZERO = (XUStatus)0x8afff1cd,
    TEVL_W_BAD_DATE = (XUStatus)0x8afff1e7,
    TEVL_E_RUNMODE = (XUStatus)0x8afff1ea,
    TEVL_E_XUCAL = (XUStatus)0x883ff194,

    /* control flow and definitions */
    TEVL_E_ZERO_STEP = (XUStatus)0x8afff010,      /* a do step of 0 */
    TEVL_E_STEP_TYPE = (XUStatus)0x8afff011,      /* a do step that is no number */
    TEVL_E_PAREN_MISSING = (XUStatus)0x8afff01c,  /* "(" missing after a function name */
    TEVL_E_DEFINITION_OPEN = (XUStatus)0x8afff01d,
    TEVL_E_PARAMETERS = (XUStatus)0x8afff01e,     /* parameter list malformed */
    TEVL_E_BLOCK_STACK = (XUStatus)0x8afff021,
    TEVL_E_FUNCTION = (XUStatus)0x8afff027,       /* a function definition failed */
    TEVL_E_LABEL_DEFINED = (XUStatus)0x8afff02a,
    TEVL_E_LABEL_BROKEN = (XUStatus)0x8afff02b,
    TEVL_E_GOTO = (XUStatus)0x8afff02c,           /* goto without one label name */
    TEVL_E_CONDITION = (XUStatus)0x8afff030,      /* not a condition or action word */
    TEVL_E_JUMP_RECORD = (XUStatus)0x8afff049,
    TEVL_E_RETURN_VALUE = (XUStatus)0x8afff10f,
    TEVL_W_LABEL_TWICE = (XUStatus)0x8afff11c,
    TEVL_E_LABEL_CHAIN = (XUStatus)0x8afff11d,
    TEVL_E_DO_START = (XUStatus)0x8afff171,
    TEVL_E_DO_STEP = (XUStatus)0x8afff172,
    TEVL_E_DO_STOP = (XUStatus)0x8afff173,
    TEVL_E_DESC_OUTSIDE = (XUStatus)0x8afff187,
    TEVL_W_CLASS_NOT_MADE = (XUStatus)0x8afff0c0,
    TEVL_W_CLASS_EXISTS = (XUStatus)0x8afff1cb,
    TEVL_E_NO_LOOP = (XUStatus)0x8afff0a6,        /* leave or continue outside a loop */
    TEVL_E_CALL_DEPTH = (XUStatus)0x8afff0a7,     /* calls nested too deeply */
    TEVL_E_LIST_NESTING = (XUStatus)0x8afff1f1,   /* lists nested too deeply */
    TEVL_E_MACRO_RECURSES = (XUStatus)0x8afff1f2,
    TEVL_E_STATEMENT_TOKENS = (XUStatus)0x8afff1f3, /* macros grew a statement too far */
    TEVL_E_NOT_PROVIDER = (XUStatus)0x8afff1f4,   /* an import without function rows */
    TEVL_E_NAME_LENGTH = (XUStatus)0x8afff1f5,    /* a joined name past its room */

    /* members, indexes and lists */
    TEVL_W_POSITION = (XUStatus)0x8afff03c,       /* a position out of range */
    TEVL_W_NAME_ON_ARRAY = (XUStatus)0x8afff03e,
    TEVL_E_MEMBER_KIND = (XUStatus)0x8afff040,
    TEVL_E_ELEMENT_KIND = (XUStatus)0x8afff042,   /* a named element into an array */
    TEVL_W_EMPTY_SLOT = (XUStatus)0x8afff0b6,
    TEVL_E_INDEX_TYPE = (XUStatus)0x8afff0b7,
    TEVL_E_INDEX_LOW = (XUStatus)0x8afff0b8,
    TEVL_W_MISSING_RESULT = (XUStatus)0x8afff162,
    TEVL_W_NOT_CONTAINER = (XUStatus)0x8afff18b,
    TEVL_W_MISSING_MEMBERS = (XUStatus)0x8afff18c,
    TEVL_W_NOT_POSITION = (XUStatus)0x8afff18d,
    TEVL_E_POSITION_RANGE = (XUStatus)0x8afff18e,
    TEVL_W_BAD_POSITION = (XUStatus)0x8afff1e1,

    /* external functions */
    TEVL_E_EFNC_UNKNOWN = (XUStatus)0x8afff0b9,
    TEVL_E_EFNC_INT32 = (XUStatus)0x8afff0bd,     /* also: a text that could not be converted */
    TEVL_E_EFNC_ARGTYPE = (XUStatus)0x8afff0be,
    TEVL_E_EFNC_CODE = (XUStatus)0x8afff0bf,
    TEVL_E_EFNC_FAILED = (XUStatus)0x8afff0da,
    TEVL_E_EFNC_REJECTED = (XUStatus)0x8afff0db,
    TEVL_E_EFNC_ARG1 = (XUStatus)0x8afff0e5,      /* .. 0x8afff0ee: argument 1 .. 10 refused */
    TEVL_E_EFNC_NOMEM = (XUStatus)0x8afff0ef,
    TEVL_W_EFNC_FEW = (XUStatus)0x8afff0f0,
    TEVL_W_EFNC_MANY = (XUStatus)0x8afff0f1,

    /* beginplot and launch */
    TEVL_E_LAUNCH_RECORD = (XUStatus)0x8afff023,
    TEVL_E_PLOT_PCTLEVEL = (XUStatus)0x8afff053,
    TEVL_E_PLOT_TYPE = (XUStatus)0x8afff054,
    TEVL_E_PLOT_EQUALS = (XUStatus)0x8afff055,
    TEVL_E_PLOT_ASPECT = (XUStatus)0x8afff05c,
    TEVL_E_PLOT_DATAMAP = (XUStatus)0x8afff05d,
    TEVL_E_PLOT_RANGEMAP = (XUStatus)0x8afff05e,
    TEVL_E_PLOT_TABLE_EXPR = (XUStatus)0x8afff060,
    TEVL_E_PLOT_OPTION = (XUStatus)0x8afff061,
    TEVL_E_NO_PLOT_HANDLER = (XUStatus)0x8afff067,
    TEVL_E_PLOT_NUMBER = (XUStatus)0x8afff068,
    TEVL_E_PLOT_DESCRIPTION = (XUStatus)0x8afff190,
    TEVL_E_PLOT_DESCRIPTION_TYPE = (XUStatus)0x8afff191,
    TEVL_E_PLOT = (XUStatus)0x8afff193,
    TEVL_E_PLOT_TABLE_NAME = (XUStatus)0x8afff194,
    TEVL_E_PLOT_PCTDEC = (XUStatus)0x8afff195,
    TEVL_E_PLOT_UNIFORM = (XUStatus)0x8afff196,
    TEVL_E_PLOT_TABLES = TEVL_E_PLOT_TABLE_NAME   /* more pairs than the record holds */
};

/* ------------------------------------------------------ closed codes */

/* Statement codes: the rows of the statement table (stmt_table.cc). */
enum {
    TS_NULL = 0x00, TS_ACTION = 0x01, TS_BEGINPLOT = 0x02, TS_CALL = 0x03, TS_CLASS = 0x04,
    TS_CLEAR = 0x05, TS_CONTINUE = 0x06, TS_DEFAULT = 0x07, TS_DELETE = 0x08, TS_EXPUNGE = 0x09,
    TS_DESCRIBE = 0x0a, TS_DIRLOC = 0x0b, TS_DO = 0x0c, TS_ELSE = 0x0d, TS_END = 0x0e,
    TS_ENDCLASS = 0x0f, TS_EXIT = 0x10, TS_FILE = 0x11, TS_FILELOC = 0x12, TS_FLIST = 0x13,
    TS_FMT = 0x14, TS_FNC = 0x15, TS_FORMAT = 0x16, TS_FUNCTION = 0x17, TS_FUNCTIONS = 0x18,
    TS_FUNCTIONLIST = 0x19, TS_FUNCTIONDESC = 0x1a, TS_GLOBAL = 0x1b, TS_GOTO = 0x1c,
    TS_IF = 0x1d, TS_IMPORT = 0x1e, TS_INSERT = 0x1f, TS_LAUNCH = 0x20, TS_LEAVE = 0x21,
    TS_LOADACTIONSET = 0x22, TS_NOP = 0x23, TS_ON = 0x24, TS_OTHERWISE = 0x25, TS_OUTPUT = 0x26,
    TS_PARAM = 0x27, TS_PLST = 0x28, TS_PRINT = 0x29, TS_PRINTLST = 0x2a, TS_PUT = 0x2b,
    TS_RAISE = 0x2c, TS_RESUME = 0x2d, TS_RETURN = 0x2e, TS_SAVERESULT = 0x2f,
    TS_SAVETABLE = 0x30, TS_SELECT = 0x31, TS_SERVER = 0x32, TS_SESSION = 0x33, TS_SET = 0x34,
    TS_SETUP = 0x35, TS_SOURCE = 0x36, TS_SUBMIT = 0x37, TS_UNSET = 0x38, TS_USERFORMAT = 0x39,
    TS_WHEN = 0x3a, TS_EMPTY = 0x3b, TS_ASSIGN = 0x3c, TS_SHOW = 0x3d, TS_DOWHILE = 0x3e,
    TS_DOLOOP = 0x3f, TS_DOOVERINIT = 0x40, TS_DOOVER = 0x41, TS_ENDSOURCE = 0x42,
    TS_LABEL = 0x43, TS_DOINIT = 0x44, TS_DOINCREMENT = 0x45, TS_DOUNTIL = 0x46,
    TS_ENDSELECT = 0x47, TS_ACTION2 = 0x48, TS_SELECTCLEAN = 0x49, TS_DOCLEAN = 0x4a,
    TS_END_OF_TABLE = 0x4b
};

/* Token kinds (scanner and collector); the operator kinds equal their rows
 * of the operator table. */
enum {
    TK_NONE = 0, TK_PLUS = 1, TK_MINUS = 2, TK_STAR = 3, TK_SLASH = 4, TK_LPAREN = 5,
    TK_RPAREN = 6, TK_LBRACE = 7, TK_RBRACE = 8, TK_LBRACKET = 9, TK_RBRACKET = 10, TK_GT = 11,
    TK_GE = 12, TK_LT = 13, TK_LE = 14, TK_NE = 15, TK_BANG = 16, TK_BAR = 17, TK_AMP = 18,
    TK_COMMA = 19, TK_TILDE = 20, TK_EQEQ = 21, TK_EQ = 22, TK_DOT = 24, TK_POW = 25,
    TK_CONCAT = 26, TK_NAMED_EQ = 27, TK_ACTION = 29, TK_COLON = 30, TK_CAST_FIRST = 0x20,
    TK_CAST_LAST = 0x28, TK_GT_TRIM = 41, TK_GE_TRIM = 42, TK_LT_TRIM = 43, TK_LE_TRIM = 44,
    TK_NE_TRIM = 45, TK_EQ_TRIM = 46, TK_MAXOP = 47, TK_MINOP = 48, TK_INCREMENT = 50,
    TK_DECREMENT = 51, TK_CONTAINS = 52, TK_IN = 53, TK_BETWEEN = 54, TK_LIKE = 55, TK_LBB = 56,
    TK_RBB = 57, TK_QUESTION = 58, TK_BCHAR = 0x3b, TK_FUNC = 0x3c, TK_NAME = 62, TK_STRING = 63,
    TK_DECIMAL = 64, TK_INTEGER = 65, TK_DOLLAR = 66, TK_TRUE = 68, TK_FALSE = 69, TK_LABEL = 70,
    TK_FORMAT = 72, TK_DATE = 73, TK_TRUE2 = 74, TK_TRUE3 = 75, TK_COMPUTE2 = 77, TK_COMPUTE1 = 78,
    TK_WHERE = 79, TK_BETWEEN_PAIR = 86, TK_PERCENT = 156, TK_DASHDASH = 200, TK_STOP233 = 233,
    TK_ALLROW = 234, TK_SEMI = 229, TK_AT = 230, TK_DOTNAME = 235, TK_SUFFIX = 236,
    TK_DOTDIGITS = 237, TK_CARET = 239, TK_BACKQUOTE = 240
};

#define TEVL_NO_OPERATOR 246u

/* Node kinds the parser writes and the evaluator reads. */
enum {
    TN_VARIABLE = 1, TN_CONSTANT = 2, TN_GROUP_OPEN = 3, TN_GROUP_CLOSE = 4, TN_LIST_OPEN = 5,
    TN_LIST_END = 6, TN_SEPARATOR = 7, TN_MEMBER = 8, TN_BINARY_KEEP = 9, TN_OPERATOR = 10,
    TN_OPERATOR2 = 11, TN_BINARY = 12, TN_INDEX_OPEN = 13, TN_INDEX_CLOSE = 14,
    TN_INDEX_NEXT = 15, TN_EMPTY_LIST = 16, TN_ARGS_OPEN = 17, TN_POSTFIX = 18,
    TN_SHARED_TEXT = 19, TN_DEFERRED = 20
};

/* Internal value types (100 and above). */
enum {
    TEVL_T_ARRAY = 100, TEVL_T_DICTIONARY = 101, TEVL_T_TABLE_ROW = 102, TEVL_T_SESSION = 103,
    TEVL_T_FUNCTION = 104, TEVL_T_SLICE = 105, TEVL_T_COMPARE = 106, TEVL_T_ALL_ROW = 107,
    TEVL_T_TABLE_LIST = 108, TEVL_T_CALL_OBJECT = 109, TEVL_T_WHERE = 110, TEVL_T_COMPUTE = 112,
    TEVL_T_COMPUTE_ARRAY = 113, TEVL_T_BETWEEN = 114, TEVL_T_QM = 115, TEVL_T_TABLE_RESULT = 116,
    TEVL_T_DEFERRED = 117
};

/* Code entry flags. */
#define TEVL_EF_LOOP_BACK 0x400u
#define TEVL_EF_ELSE_END 0x800u
#define TEVL_EF_COMPILER 0x40000u
#define TEVL_EF_FILE_CLOSE 0x1000000u
#define TEVL_EF_LOOP_CLEANUP 0x8000000u
#define TEVL_EF_ONE_SHOT 0x10000000u
#define TEVL_EF_STOPPED_EXIT 0x20000000u

/* Token flags. */
#define TEVL_TF_ACTION 0x1u
#define TEVL_TF_CONSTANT 0x40000u
#define TEVL_TF_INLINE_TEXT 0x80000000u /* the text is the node's own copy */

/* Parse flags (stop conditions) of tevl_parse_expression. */
enum {
    TP_END = 0x1, TP_SLASH = 0x2, TP_COMMA = 0x4, TP_RPAREN = 0x8, TP_RBRACKET = 0x10,
    TP_OPERAND = 0x20, TP_EQUALS = 0x40, TP_TO = 0x80, TP_BY = 0x100, TP_WHILE = 0x200,
    TP_UNTIL = 0x400, TP_THEN = 0x800, TP_OVER = 0x1000, TP_UNIT = 0x2000, TP_BLANK_PAREN = 0x4000,
    TP_233 = 0x8000, TP_FORMAT = 0x10000, TP_AND = 0x20000, TP_RBB = 0x80000,
    TP_NESTED = 0x100000
};

/* --------------------------------------------------------- scan record */

struct TevlScanToken {
    uint32_t kind;
    uint32_t radix;    /* 16 after a hexadecimal letter or a final "x" */
    int64_t blanks;    /* blank characters skipped before the token */
    uint8_t dotted;    /* a name continued across "." */
    uint8_t reserved[3];
    uint32_t length;   /* bytes of text before its NUL */
    size_t room;       /* bytes of text */
    char *text;
};

/* ------------------------------------------------------------- tokens */

/* A token, also a node of a compiled expression. */
struct TevlToken {
    TevlToken *next;
    char *text;
    TevlValue *literal;    /* the constant the parser attaches */
    TevlExpr *expr;        /* attached expression (where, compute, between, deferred) */
    uint16_t kind;         /* token kind, or operator / keyword code after merging */
    uint16_t operatorCode; /* TEVL_NO_OPERATOR, or the code of a word operator */
    int16_t nodeOperator;  /* operator row the parser assigns */
    uint8_t nodeKind;      /* written by the parser */
    uint8_t suffixCode;    /* 0, 2 binary, 16 hexadecimal, 32 K, 33 M, 34 G */
    uint32_t flags;
    uint32_t textLength;
    int32_t blanks;
    int32_t sequence;      /* position in the statement */
    int32_t line;
    uint32_t textOffset;   /* byte offset in the statement's source text */
};
/* Every statement keeps its nodes for the run: a small node is a fast one. */
XU_STATIC_ASSERT(sizeof(struct TevlToken) == 64, "a token is 64 bytes");

/* The tokens of the statement being collected. */
struct TevlList {
    int64_t sequenceNext;
    TevlToken *head;
    int64_t count;
    TevlToken *tail;
    TevlToken *tailPrev; /* the token before the tail when the tail was appended */
};

/* A compiled expression: nodes in source order. */
struct TevlExpr {
    TevlToken *nodes;
    TevlExpr *linked; /* upper bound of between, second part of compute */
    int64_t line;
    uint32_t flags;
    uint32_t reserved;
    struct TevlProgram *program; /* the nodes in the order they apply, or NULL */
};

/* One step of an assignment target: a name or an index expression. */
/* The global binding a name found when last run at top level; it holds
 * while no global binding has gone since (the context's globalEpoch). */
typedef struct TevlNameCache {
    TevlBinding *binding;
    uint64_t epoch;
} TevlNameCache;

struct TevlPathStep {
    TevlPathStep *next;
    TevlToken *name;
    TevlExpr *index;
    uint32_t flags;  /* 0x400000 ".", 0x80000 "[", 0x200000 ",", 0x100000 "]" */
    uint32_t reserved;
    int64_t blanks;
    TevlNameCache cache; /* of the first step's name */
};

/* ---------------------------------------------------------- code stream */

struct TevlJumpRecord {
    TevlJumpRecord *next;
    char *labelName;
    uint64_t labelLength;
    int64_t target;  /* entry index; 0 = not known yet */
    int64_t pending; /* label: newest waiting goto; goto: the one before it */
};

struct TevlBlock {
    TevlBlock *link;
    uint32_t state;
    uint32_t group; /* 1 if, 2 loop, 3 leave/continue, 4 select/when, 5 definition */
    int64_t start;
};

struct TevlCodeEntry {
    TevlExpr *expr;
    void *second;        /* target path, or the second list */
    char *text;
    uint64_t textLength;
    void *payload;
    TevlJumpRecord *jump;
    uint32_t line;
    uint32_t flags;
    uint64_t textLine;   /* index in the stream's line table */
    uint32_t indent;
    uint32_t code;
    void *breakpoint;
    union {
        int64_t gap;         /* assign: blanks between the target and "=" */
        int64_t selectDepth; /* select, when, endSelect: selects around their own */
    };
};

/* Entries live in segments that never move; a small first segment keeps a
 * context cheap to make. */
#define TEVL_SEGMENT_SHIFT 9
#define TEVL_SEGMENT_SIZE (1 << TEVL_SEGMENT_SHIFT)

/* A chunk of the stream's compile-time arena (tokens, literals, records). */
typedef struct TevlChunk {
    struct TevlChunk *next;
    size_t used;
    size_t size;
} TevlChunk;

struct TevlCodeStream {
    uint64_t count; /* index of the next free entry; 1 when empty */
    uint64_t number;
    TevlCodeEntry **segments;
    uint64_t segmentCount;
    uint64_t segmentRoom;
    XUPoolh poolP; /* records that live with the stream; value payloads */
    XUPoolh poolT; /* records reset when the stream is cleared */
    XUPoolh poolR;
    TevlChunk *chunks;  /* arena in poolT: tokens, literals, expressions, paths */
    char *tokenText;    /* token texts, end to end in a piece of the arena */
    size_t tokenTextLeft;
    TevlToken *tokenBlock; /* tokens not yet handed out, in a piece of the arena */
    size_t tokenBlockLeft;
    void *freeTokens[4]; /* freed tokens by size class */
    TevlBlock *openBlock;
    TevlBlock *freeBlocks;
    TevlJumpRecord *labels;
    /* the statement being compiled */
    uint32_t statementKind;
    uint8_t equalsSeen;
    uint8_t computeSwitch;
    uint8_t complete;
    uint8_t reserved;
    TevlList tokens;
    TevlToken *lastParen;
    uint64_t stopCode;
    int64_t stopBlanks;
    uint32_t unitWord;
    uint32_t statementLine;
    uint64_t loopDepth;   /* do loops open (each takes a loop-state slot) */
    uint64_t loopSlotMax; /* slots the body being compiled needs */
    int64_t loopExit;     /* closer: the exit of the loop last closed */
    int64_t selectEnd;    /* closer: the endSelect of the select last closed */
    /* statement source text */
    char *textBlock;
    char *textCursor;
    uint64_t textRoom;
    uint64_t textCapacity;
    char *statementText;
    uint64_t statementLength;
    char **lineTable;
    uint64_t lineIndex;
    uint64_t lineCapacity;
    int64_t lineBase;
    TevlCodeEntry *currentEntry;
    /* the file line of each line-table statement read from a file, 0 for
     * statements of texts (execute, code stores, tevl_run_source) */
    int64_t *lineNumbers;
};

/* ---------------------------------------------------- values and frames */

struct TevlBinding {
    TevlBinding *next;
    char *name;
    uint64_t nameLength;
    TevlValue *value;
    void *row;
    void *column;
    uint64_t textRoom;
    uint8_t globalFlag;
    uint32_t nameRoom; /* bytes for the name in the binding's own block */
    TevlBinding *hashNext; /* global bindings: the next one of the same hash */
};

#define TEVL_GLOBAL_BUCKETS 256

typedef struct TevlOnSlot {
    TevlExpr *expr;
    TevlPathStep *target; /* a handler "name = expression" assigns its value */
    int32_t action;
    int32_t reserved;
} TevlOnSlot;

#define TEVL_CONDITIONS 12

struct TevlCallFrame {
    TevlCallFrame *next;
    TevlCallFrame *prev;
    TevlFunction *function;
    TevlBinding *locals;
    TevlBinding *params;
    TevlCodeStream *savedStream;
    uint64_t reserved;
    int64_t savedNextPc;
    struct TevlSelectRecord *selectStack; /* newest first */
    TevlOnSlot on[TEVL_CONDITIONS];
    int64_t depth;
    uint32_t frameFlags;
    uint32_t onSet; /* an on statement wrote a slot of on */
    TevlStrbuf *nameBuffer;
    void **loopSlots;         /* TevlLoopState by slot */
    void *loopSlotRoom[2];
    int64_t loopSlotCapacity;
    int64_t savedPc;
    TevlEvalStack *evalStack; /* the evaluation in progress */
    TevlCodeStream *resumeStream; /* set by the longjmp builtin */
    int64_t resumePc;
    int32_t runs; /* runs using jumpBuffer (an inline call shares its caller's) */
    jmp_buf jumpBuffer;
    struct TevlSetjmpRecord *setjmps; /* made by the setjmp builtin, newest first */
    /* An idle frame keeps the parameter bindings of its last call of
     * keptFunction, their cells set aside, for the next call of it. */
    TevlFunction *keptFunction;
    TevlBinding *keptParams;
};

/* A user function (the function statement fills it). */
struct TevlFunction {
    TevlFunction *next;
    char *name;
    uint64_t nameLength;
    int64_t paramCount;
    char **paramNames; /* paramCount names, then paramCount in_out bytes */
    TevlCodeStream *stream;
    int64_t startIndex;
    int64_t entryCount;
    TevlBuiltinHandler native;
    int32_t loopSlotCount;
    uint32_t flags; /* TEVL_FN_ bits */
    char *description;
    uint64_t descriptionLength;
    char *longDescription;
    uint64_t longDescriptionLength;
    int64_t *formatInfo;
};

#define TEVL_FN_FORMAT 0x1u     /* a user format: three parameters and formatInfo */
#define TEVL_FN_PROTECTED 0x2000u
#define TEVL_FN_CLASS 0x4u      /* a class: listed with the functions, never called */

/* ----------------------------------------------------- control records */

/* What a do loop of the iterative or over form keeps (its entries share it). */
typedef struct TevlDoRecord {
    TevlPathStep *variable;
    TevlPathStep *keyVariable; /* over: the key (member name or position) */
    TevlExpr *start;           /* over: the collection */
    TevlExpr *stop, *step, *whileExpr, *untilExpr;
    int32_t slot;              /* in the running frame's loop states */
    uint8_t direction;         /* the last run's step was positive */
    uint8_t reserved[3];
    uint32_t flags;            /* 0x800000: an explicit "by" */
} TevlDoRecord;

/* A running loop (one per slot of a frame). */
typedef struct TevlLoopState {
    struct TevlLoopState *next; /* free list */
    TevlValue *variable, *stop, *step;
    TevlExpr *untilExpr;        /* tested before the next increment */
    uint8_t done, given, direction;
    uint8_t shared;             /* over: collection is the variable's own list, not a copy */
    TevlValue *collection, *keyVariable;
    int64_t position;           /* next element; -1 a single value */
    int64_t rowCount;
} TevlLoopState;

/* A select of the running frame; value NULL for a select without one. */
typedef struct TevlSelectRecord {
    struct TevlSelectRecord *next;
    TevlValue *value;
} TevlSelectRecord;

typedef struct TevlOnRecord {
    TevlExpr *handlerExpr;
    TevlPathStep *target; /* the handler assigns: target = handlerExpr */
    int32_t action;
    int32_t condition;
} TevlOnRecord;

typedef struct TevlClassRecord {
    TevlFunction *methods; /* the last defined first */
    int64_t methodCount;
    TevlFunction *constructor;
} TevlClassRecord;

/* One target of delete. */
typedef struct TevlTargetItem {
    struct TevlTargetItem *next;
    TevlPathStep *target;
} TevlTargetItem;

/* The positions and member names an indexed assignment writes. */
typedef struct TevlPositionSet {
    struct TevlPositionSet *next; /* the next index dimension */
    char **names;
    int64_t nameCount;
    int64_t maxPosition;
    int64_t count;
    int64_t *positions;
} TevlPositionSet;

/* The external-call environment handed to the function library. */
typedef struct TevlEfncEnvironment {
    char tag[4];
    uint32_t reserved;
    XUJnlh errorJournal;
} TevlEfncEnvironment;

/* -------------------------------------------------------- evaluation */

typedef struct TevlOpEntry {
    int32_t code;
    int32_t kind; /* 1 binary, 2 unary, 3 group marker */
    uint64_t precedence;
} TevlOpEntry;

#define TEVL_EVAL_DEPTH 1024

struct TevlEvalStack {
    TevlEvalStack *next;
    int64_t opTop;
    int64_t valueCount;
    void *rowContext;
    TevlBinding *scope;
    /* The callee, the argument list and a builtin's result cell of the call
     * being applied: a jump out of the call leaves them to the record,
     * which releases them. */
    TevlValue *calling[3];
    TevlOpEntry ops[TEVL_EVAL_DEPTH];
    TevlValue *values[TEVL_EVAL_DEPTH];
};

struct TevlOpArgs {
    TevlValue *left;
    TevlValue *right;
    int64_t ileft, iright;
    double dleft, dright;
    char *tleft, *tright;
    int32_t mask; /* 2 integers, 4 doubles allowed, 8 texts */
    int32_t code;
    int32_t numClass; /* 2 integer pair, 3 double pair, 4 text pair */
    XUStatus status;
    TevlValue *result;
    TevlEvalStack *eval;
};

/* ------------------------------------------------------ closed tables */

typedef XUStatus (*TevlCompileFn)(TevlContext *ctx);
typedef XUStatus (*TevlExecFn)(TevlCodeEntry *entry, TevlContext *ctx);
typedef XUStatus (*TevlOpFn)(TevlOpArgs *args, TevlContext *ctx);

typedef struct TevlStatementRow {
    uint32_t code;
    TevlCompileFn compile;
    TevlExecFn exec;
    uint64_t nameLength;
    const char *name;
    uint64_t reserved;
} TevlStatementRow;

typedef struct TevlOperatorRow {
    uint64_t code;
    TevlOpFn binary;
    TevlOpFn unary;
    void *extra;
    uint64_t precedence;
    const char *binaryName;
    const char *unaryName;
    const char *token;
} TevlOperatorRow;

typedef struct TevlBuiltinRow {
    const char *name;
    uint64_t nameLength;
    TevlBuiltinHandler handler;
    uint64_t data;
    uint64_t flags;
    const char *description;
    const char *description2; /* NULL: the row is hidden from the help listing */
    const char *usage;
} TevlBuiltinRow;

/* List-method rows have the layout of the host function rows. */
typedef TevlHostFunction TevlListMethodRow;

extern const TevlStatementRow tevl_statement_table[];
extern const TevlOperatorRow tevl_operator_table[];
extern const TevlBuiltinRow tevl_builtin_table[];
extern const TevlListMethodRow tevl_list_method_table[];
#define TEVL_OPERATOR_ROWS 59

/* ------------------------------------------------------------- output */

struct TevlStrbuf {
    char *text;
    uint64_t length;
    uint64_t capacity;
    XUPoolh pool;
    uint8_t noSeparator;
};

/* Append flags. */
#define TEVL_SB_LINE 0x02u
#define TEVL_SB_FLUSH 0x08u
#define TEVL_SB_MESSAGE 0x10u
#define TEVL_SB_QUOTES 0x80u
/* Value formatter flags. */
#define TEVL_VF_TABLE 0x01u
#define TEVL_VF_PLAIN_APPEND 0x40u
#define TEVL_VF_TYPE 0x100u
#define TEVL_VF_DEFAULT_FORMAT 0x2000u

struct TevlOutputDest {
    TevlOutputDest *next;
    TevlOutputDest *prev;
    char *name;
    char *target;
    uint64_t nameLength;
    uint64_t targetLength;
    void *file; /* XUIoeFile */
    uint32_t flags; /* 0x10 host, 0x20 temporary, 0x02 value types, 0x01 log */
    uint8_t noFileReported;
};

#define TEVL_DEST_TYPES 0x02u
#define TEVL_DEST_HOST 0x10u
#define TEVL_DEST_TEMP 0x20u

struct TevlLocation {
    TevlLocation *next;
    TevlLocation *prev;
    char *name;
    char *path;
    uint64_t nameLength;
    uint64_t pathLength;
};

/* The object head of table objects and format objects. */
typedef struct TevlObjectHead {
    uint32_t oven;
    uint32_t reserved;
    const char *name;
    XUStatus (*destroy)(void *self);
    int64_t kind; /* 4: a format */
    int64_t flagB; /* a format: 1 numeric */
    int64_t useCount;
} TevlObjectHead;

#define TEVL_OBJECT_FORMAT 4

struct TevlFormatRecord {
    TevlFormatRecord *next;
    char *name;
    uint64_t nameLength;
    void *facilityFormat; /* XUFmtFormat */
    TevlFunction *function;
};

typedef struct TevlFormatObj {
    TevlObjectHead head;
    int64_t width;
    int64_t decimals;
    char *spec;
    TevlFormatRecord *record;
} TevlFormatObj;

struct TevlImport {
    TevlImport *next;
    TevlImport *prev;
    const TevlHostFunction *functions;
    uint64_t reserved;
    char *name;
    uint64_t nameLength;
    XUExtensionh extension;
};

/* The default-format holders, by type (1..16) and "_best". */
#define TEVL_HOLDERS 17

/* ------------------------------------------------------------ context */

struct TevlContext {
    TEVL_CONTEXT_HEAD;

    TevlInstance *instance;
    XUPoolh generalPool; /* "tevlexe" */
    XUPoolh valuePool;   /* "excunitp" */
    XUJnlh errorJournal, hideJournal, debugJournal, journalStream;
    TevlCreateParms *createParms;
    TevlCreateParms ownParms;

    /* compile and run state */
    int64_t scopeLevel;
    TevlCodeStream *currentStream;
    TevlCodeStream *streams[2];
    uint64_t streamCount;
    int64_t pc, nextPc;
    int64_t compileOnly;
    uint8_t blockClosePending, parseOption, interruptPending, atStatementStart;
    int32_t parseNesting; /* nested parses in progress ("|", "&", between, where) */
    uint8_t newlineSeen, rawBlock, lineBasePending, codeStoreCapture;
    uint32_t selectState;
    int64_t statementIndent;
    const char *scanCursor;
    int64_t externalLine; /* source line the scanner is on */
    TevlStrbuf *rawText;
    TevlFunction *currentFunction;
    int64_t formatFunctionPending;
    TevlFunction *describeFunction; /* functiondesc: takes the raw lines */
    void *classEntry;               /* the class entry while a class is open */
    char *className;
    uint64_t classNameLength;
    uint8_t constructorPending;
    TevlFunction *classConstructor;
    TevlFunction *classMethods;
    int64_t classMethodCount;
    void *pendingAction;
    TevlValue **lastTargetSlot;
    void *pendingSelection;

    /* host handlers */
    TevlPrintHandler printHandler;
    TevlMessageHandler messageHandler;
    TevlSessionProvider sessionProvider;
    TevlTableDisplayHandler tableDisplayHandler;
    TevlPlotHandler plotHandler;
    TevlSessionChanged sessionChangedHandler;
    TevlLocationHandler locationResolver;
    TevlLocationHandler locationReader;
    TevlStepHook stepHook;
    TevlAsyncHandler asyncHandler;
    TevlMacroPutHandler macroPutHandler;
    TevlUploadHandler uploadHandler;
    TevlMacroGetHandler macroGetHandler;
    TevlMacroDelHandler macroDelHandler;
    TevlReservedHandler reservedHandler1, reservedHandler2, reservedHandler3;

    /* values */
    TevlValue valueRing; /* head of the ring of live cells */
    TevlValue *freeCells;
    void *freeSlotArrays; /* slot arrays of small lists, for reuse */
    TevlValue *cellsNext, *cellsEnd; /* cells of the newest block not handed out yet */
    uint64_t cellsTaken;             /* cells the value pool gave: sizes the next block */
    TevlValue *zeroValue, *trueValue, *falseValue;
    TevlValue *smallInts[1001];
    double missingDot;
    TevlValue *returnValue;
    TevlValue *defaultReturnValue;
    TevlValue *exitCodeValue;

    /* frames and names */
    TevlCallFrame baseFrame; /* its locals are the global bindings */
    TevlCallFrame *frame;    /* the current frame */
    TevlCallFrame inlineFrames;
    TevlFunction *userFunctions;
    TevlFunction *userFormats;
    TevlImport importRing;
    TevlEvalStack *evalFree;
    uint64_t evalMade;
    TevlCallFrame *freeFrames;
    uint64_t globalNames; /* counts the global bindings made or gone (calls by name) */
    TevlValue *spareArgs;  /* the argument lists calls let go of, kept off the ring */
    TevlBinding *freeBindings; /* kept for names of up to kBindingName bytes */
    TevlBinding *globalIndex[TEVL_GLOBAL_BUCKETS]; /* the global bindings by name */
    uint64_t globalEpoch; /* counts the global bindings that went (TevlNameCache) */
    /* the global binding a lookup at top level found last, while the epoch
     * is still lastGlobalEpoch: a program of statements that each run once
     * names the same few variables again and again */
    TevlBinding *lastGlobal;
    uint64_t lastGlobalEpoch;
    TevlLoopState *freeLoopStates;
    char gotoLabel[256];      /* a goto out of its stream leaves its label here */
    int64_t assignCursor;     /* the next source value of an indexed assignment */

    /* outside extensions and language objects */
    XUExtensionh ioBinding, tcpBinding, formatBinding, tableBinding, calBinding, efncBinding;
    XUExtensionh ctb2dsBinding;
    XUGeneric *tcpObject;
    void *formatObject;  /* XUFmtFacility */
    void *tableFacility; /* XUCtbFacility */
    void *contextRecord;
    void *encryptionBinding;
    XUTranscoder *utf8Transcoder, *utf8Converter;
    XUNlsNumberFormatter *numberFormatter;
    XUNlsLocale *locale;

    /* output */
    TevlOutputDest destRing;
    TevlOutputDest *currentDest;
    TevlLocation locationRing;
    uint32_t lineSize;
    TevlStrbuf *capture;
    char indentPad[128];
    int32_t indentLimit;
    int64_t valueLimit;  /* blob print limit */
    int64_t blobCallLimit;
    char *scratchText;
    size_t scratchSize;

    /* formats */
    TevlFormatRecord *formatLists[256];
    TevlBinding *formatCache[256];
    void *inputn;          /* XUEfncFunction */
    void *facilityFormats[8];
    uint8_t *informatCall; /* 359 bytes */
    TevlValue *holders[TEVL_HOLDERS];
    TevlValue *bestHolder;

    /* runs */
    jmp_buf recoveryPoint;
    uint8_t recoveryArmed;
    uint8_t callLimitPassed; /* refused calls nest no deeper until the outermost one is back */
    /* Assignment targets held while their values are evaluated, oldest
     * first: a jump out of the evaluation lets go of those it passed. */
    TevlValue **heldTargets;
    int32_t heldCount, heldRoom;
    XUStatus stopStatus;     /* what a run left by the recovery point ends with (0: exit, cancel) */
    /* Host runs in progress (nested ones counted too) and the thread of the
     * outermost, both touched only with __atomic: a destroy from another
     * thread waits for them (tevl_context_destroy). */
    int32_t runsActive;
    uint64_t runThread;
    uint8_t destroyPending; /* a destroy ends the run: it leaves failed */

    /* sessions, waits, symbols (their operations arrive with their issues) */
    void *sessions, *defaultSession;
    XULockh sessionLock;
    XUEventh selectPop, waitPop, pingExit;
    uint64_t *waitEvents, *waitSessions, *waitActions;
    uint64_t waitCapacity, waitCount;
    XUTrackerh macroSymbols, hostSymbols;
    char hostName[256];
    void **externalFunctions;
    uint64_t externalCount;
    TevlEfncEnvironment efncEnvironment;
    uint8_t *transferBuffer;
    void *debugger;
    void *debugClient; /* the debugger client's record (debugger/client.cc) */
    TevlValue *statusValue, *statusMembers[4], *perfMembers[10];
    TevlValue *cstatusValue, *canceledValue, *timedoutValue;
    TevlBinding *jobBinding;
    TevlValue *importOptions, *tevoutDict, *emptyDict;
    uint32_t runEnvironment; /* 0 none .. 5 inside the server */

    /* builtins: the exit status, "_status", encryption, macros */
    int64_t exitCode, exitSeverity, exitReason;
    char *exitMessage;
    char statusMessage[1024];
    void *encryptionMethod; /* XUEamMethod, with encryptionBinding its extension */
    uint8_t encryptionKeyed;
    uint8_t macroDepth;     /* "&name" substitutions in progress */
    uint8_t collectPending; /* clear asked for a collection: it runs between statements */
    const char *macroNames[16]; /* the macros whose substitution is in progress */
    uint32_t collectEpoch;  /* the mark of cells the last collection reached */
    int32_t listDepth;      /* nesting of the list walk in progress (copy, compare) */
    TevlCallFrame *executeFrame; /* the frame of the innermost execute call */
    int64_t executeStart;        /* its first entry in the main stream */
    struct TevlSetjmpRecord *executeJump; /* a longjmp out of it, made after it ends */
    int64_t debugState;

    /* code stores: the stores searched for names nothing else defines, and
     * one fetch record per store asked (sessions/codestore.cc) */
    TevlValue *defaultCodestore;
    struct TevlCodestoreRequest *codestoreRequests;

    /* the frameless forms of user functions, by function (runtime) */
    void *pureForms;

    /* the program file last compiled (error marks name it), and whether
     * the text being compiled is that file's own */
    char *sourceName;
    uint8_t compilingFile;
};

/* ------------------------------------------------------ small helpers */

/* The global kernel handle of this deliverable (base library). */
extern XUHndlp xuKernel;

/* Zero-filled blocks, freed by address (xuMemFree). */
static inline void *tevl_alloc(XUPoolh pool, size_t size)
{
    return pool->memAlloc(pool, size, XU_MEM_ZERO);
}
static inline void tevl_free(void *block)
{
    if (block != NULL)
        xuMemFree(block);
}

#endif /* TEVL_H */
