# Result tables through the host: exported files, column names made into
# identifiers, the member forms, printing, rows past the end, sorting and
# table images read from files.

set(XU_TABLES_WORKDIR ${CMAKE_BINARY_DIR}/tests/tevl_tables_files)
file(MAKE_DIRECTORY ${XU_TABLES_WORKDIR})
# A folder where one cell's file would go: that cell cannot be written.
file(MAKE_DIRECTORY ${XU_TABLES_WORKDIR}/lost_2_img.bin)

# Columns whose names reduce to the same file name, or agree in their first
# 64 characters, keep a file each: every cell's bytes come back.
xu_run_script(tevl_export_cell_files SUFFIX .tevl WORKDIR ${XU_TABLES_WORKDIR}
  SOURCE "c = {'x/y'='A', x_y='B', x_y_2='C'};
t = newtable('t', c, {'varbinary', 'varbinary', 'varbinary'}, {(blob) 'one', (blob) 'two', (blob) 'three'});
saveresult t csv='cells.csv';
put readpath('cells.csv');
print readpath('cells_1_x_y.bin') || '/' || readpath('cells_1_x_y_2.bin') || '/' || readpath('cells_1_x_y_2_3.bin');
u = newtable('u', {nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnna='A', nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnb='B'}, {'varbinary', 'varbinary'}, {(blob) 'left', (blob) 'right'});
saveresult u csv='wide.csv';
print readpath('wide_1_nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.bin') || '/' || readpath('wide_1_nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn_2.bin');
"
  EXPECTED "x/y,x_y,x_y_2
cells_1_x_y.bin,cells_1_x_y_2.bin,cells_1_x_y_2_3.bin

one/two/three
left/right
")

# A cell whose file cannot be written fails the export; the other cells are
# still written.
xu_run_script(tevl_export_lost_cell SUFFIX .tevl WORKDIR ${XU_TABLES_WORKDIR}
  SOURCE "t = newtable('t', {id='I', img='B'}, {'int64', 'varbinary'}, {1, (blob) 'a'}, {2, (blob) 'b'});
saveresult t csv='lost.csv';
put readpath('lost.csv');
"
  STDERR_HAS "The table could not be written to lost.csv."
  EXPECTED "id,img
1,lost_1_img.bin
2,

")

# Column names made into identifiers by vc2string: one "_" per byte of a
# first character that is no letter, one "_" for each later one, at most 63
# bytes, and nothing left over from an earlier column's longer name.
xu_run_script(tevl_column_identifiers SUFFIX .tevl
  SOURCE "c = {'1st total'='T', 'été'='E', 'aé'='A', 'x€y'='X', '€'='Z', nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn='L', ok='K'};
t = newtable('t', c, {'varchar', 'varchar', 'varchar', 'int64', 'int64', 'int64', 'int64'}, {'a', 'b', 'c', 1, 2, 3, 4});
print tabcolumns(vc2string(t), 1);
"
  STDERR_HAS "The column name été was changed to __t_."
  EXPECTED "{_st_total,__t_,a_,x_y,___,nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn,ok}\n")

# The member forms t.where(...) and t.compute(...) give what the bracket
# forms give, in any letter case, and may be followed by further members.
xu_run_script(tevl_table_member_forms SUFFIX .tevl
  SOURCE "t = newtable('t', {a='A', b='B'}, {'int64', 'varchar'}, {1, 'x'}, {2, 'y'}, {3, 'z'});
u = t.where(a > 1);
v = t[where(a > 1)];
print u.nrows v.nrows u[1].b v[1].b t.WHERE(b = 'z')[1].a t.where(a > 5).nrows;
w = t.compute({'c', 'C'}, a * 10);
x = t[compute({'c', 'C'}, a * 10)];
print w.ncols x.ncols w[3].c x[3].c tabcolumns(w);
print t.compute(a + 1) t[compute(a + 1)];
"
  EXPECTED "2 2 yy3 0\n3 3 30 30 {a=A,b=B,c=C}\n{2,3,4} {2,3,4}\n")

# print t; ends with the statement's own line after the table's block, as
# print {t}; does; a table without rows leaves that line alone.
xu_run_script(tevl_print_table_line SUFFIX .tevl
  SOURCE "t = newtable('t', {a='A'}, {'int64'}, {1});
e = newtable('e', {a='A'}, {'int64'});
print t;
print 'next';
print {t};
print 'next';
print e;
print 'end';
"
  EXPECTED "                 A  \n                 1  \n\n\nnext\n                 A  \n                 1  \n\n\nnext\n\nend\n")

# A whole row past the end is no value (NIL); a cell of it reads as missing.
xu_run_script(tevl_row_past_end SUFFIX .tevl
  SOURCE "t = newtable('t', {a='A', b='B'}, {'int64', 'varchar'}, {1, 'x'}, {2, 'y'});
x = t[3];
print isDouble(x) isDictionary(x) t[3].a isDictionary(t[2]);
describe x;
"
  STDERR_HAS "WARNING: The table has no row 3."
  EXPECTED "FALSE FALSE . TRUE\nnil;\n")

# Sorting by a double column orders as sorting a list does: missing values
# first ("._", ".", ".A"), then the numbers, then NaN; sort_rev is the exact
# reverse.
xu_run_script(tevl_sort_missing_and_nan SUFFIX .tevl
  SOURCE "big = 10000000000.0;
do i = 1 to 40; big = big * 10000000000.0; end;
nan = big - big;
t = newtable('t', {k='K', v='V'}, {'double', 'int64'}, {2, 1}, {nan, 2}, {., 3}, {-1, 4}, {.A, 5}, {big, 6}, {._, 7});
print sort(t, 'k')[compute(v)] sort_rev(t, 'k')[compute(v)];
print sort(t, 'k')[compute(k)] sort({2, nan, ., -1, .A, big, ._});
"
  EXPECTED "{7,3,5,4,1,6,2} {2,6,1,4,5,3,7}
{_,.,A,-1,2,************,************} {_,.,A,-1,2,************,************}
")

# A second upload to a code store that exists fails (1) and says why, in the
# server's words, after the failure's own message.
add_test(NAME run.tevl_codestore_upload_twice
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/with_action_server.sh
                 $<TARGET_FILE:xuactionserverd> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore_twice.expected
                 sh -c "\"$0\" \"$@\" 2>&1 >/dev/null | grep -A1 -F \"could not be uploaded\""
                 $<TARGET_FILE:xuhost> run --server 127.0.0.1:@PORT@
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore_twice.tevl)

# A 116-byte table image without rows that declares rows of 4 GiB does not
# open, so no row is ever made that size: the program fails at once. Large
# allocations are refused here, so that a regression shows as a row added
# rather than as gigabytes taken.
file(WRITE ${XU_RUN_SCRIPT_DIR}/tevl_table_image_bounds.tevl
"t = readpath('${CMAKE_SOURCE_DIR}/tests/fixtures/wide_row.img', 'table');
print isTable(t);
u = addrow(t, {'x'});
print 'added';
")
file(WRITE ${XU_RUN_SCRIPT_DIR}/tevl_table_image_bounds.expected "TRUE\n")
add_test(NAME run.tevl_table_image_bounds
         COMMAND ${CMAKE_COMMAND} -E env
                 ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2048
                 ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost>
                 -DSCRIPT=${XU_RUN_SCRIPT_DIR}/tevl_table_image_bounds.tevl -DEXIT=1
                 -DEXPECTED=${XU_RUN_SCRIPT_DIR}/tevl_table_image_bounds.expected
                 "-DSTDERR_HAS=the program failed (0x803fc002)"
                 -P ${XU_RUN_SCRIPT_DIR}/check.cmake)
