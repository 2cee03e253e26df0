/* A program of one's own against an installed libstackvm, through the C
 * interface alone: the version it was built for, a program compiled and run
 * over a few values, a syntax error, and two programs run on the library's
 * threads. Prints each check that fails and exits 1 after them. */
#include <stackvm.h>
#include <stdio.h>
#include <string.h>

#ifndef STACKVM_EXPECTED_VERSION
#error "build with -DSTACKVM_EXPECTED_VERSION=\"MAJOR.MINOR.PATCH\", the version installed"
#endif

/* A macro because C does not accept a const int as a constant expression for the sizes of the
   static arrays below. */
#define VALUES 5

static int failures = 0;

/* Counts a failure and goes on, so one run reports all the checks it can reach. */
static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

/* The caller owns the program and must free it with svm_free. A null return has already been
   reported but is not counted in failures, so main has to test for it. */
static svm_program *compile(const char *text) {
  svm_error err;
  svm_program *p;
  memset(&err, 0, sizeof err);
  p = svm_compile(text, strlen(text), &err);
  if (p == NULL) fprintf(stderr, "FAIL: '%s' does not compile: %s\n", text, err.message);
  return p;
}

/* Whether row holds the expected results and outcomes. */
static int same_row(const int32_t *results, const uint8_t *outcomes, const int32_t *want_results,
                    const uint8_t *want_outcomes) {
  int i;
  for (i = 0; i < VALUES; ++i)
    if (results[i] != want_results[i] || outcomes[i] != want_outcomes[i]) return 0;
  return 1;
}

int main(void) {
  static const int32_t values[VALUES] = {1, 10, 0, -3, 70000};
  /* x*x + 2; 70000 squared is beyond 10^9. */
  static const int32_t square_results[VALUES] = {3, 102, 2, 11, 0};
  static const uint8_t square_outcomes[VALUES] = {SVM_OK, SVM_OK, SVM_OK, SVM_OK, SVM_MAGNITUDE};
  /* 3 / x. */
  static const int32_t divide_results[VALUES] = {3, 0, 0, -1, 0};
  static const uint8_t divide_outcomes[VALUES] = {SVM_OK, SVM_OK, SVM_DIVIDE_BY_ZERO, SVM_OK, SVM_OK};
  /* Room for two rows, one per program; the single run uses the first row only. */
  int32_t results[2 * VALUES];
  uint8_t outcomes[2 * VALUES];
  const svm_program *both[2];
  char reason[128];
  svm_error err;
  svm_program *square, *divide, *bad;

  check(strcmp(svm_version(), STACKVM_EXPECTED_VERSION) == 0, "svm_version() is the version installed");

  square = compile("DUP MUL NUM 2 ADD");
  /* This text ends in END and the one above does not: both forms must compile. */
  divide = compile("NUM 3 SWP DIV END");
  if (square == NULL || divide == NULL) return 1;
  /* NUM and its operand count as one word. */
  check(svm_word_count(square) == 4, "DUP MUL NUM 2 ADD counts 4 words");

  /* The return value is about the call, not the runs: it is SVM_ERROR_NONE although 70000 fails. */
  check(svm_run(square, values, VALUES, results, outcomes) == SVM_ERROR_NONE, "svm_run succeeds");
  check(same_row(results, outcomes, square_results, square_outcomes), "svm_run gives x*x + 2 and its outcomes");
  check(svm_explain(square, 70000, reason, sizeof reason) > 0 && strstr(reason, "MUL") != NULL,
        "svm_explain names MUL for 70000");
  check(svm_explain(square, 1, reason, sizeof reason) == 0 && reason[0] == '\0', "svm_explain is empty for 1");
  check(svm_run(square, NULL, VALUES, results, outcomes) == SVM_ERROR_ARGUMENT, "svm_run refuses null values");

  memset(&err, 0, sizeof err);
  /* The length 5 leaves out the terminating NUL. Offsets count from 0, so the x after "NUM " is at
     4. */
  bad = svm_compile("NUM x", 5, &err);
  check(bad == NULL && err.code == SVM_ERROR_SYNTAX && err.offset == 4 && err.message[0] != '\0',
        "NUM x is a syntax error at byte 4");
  svm_free(bad);

  /* The order here fixes the order of the rows: value i of program p lands at p * VALUES + i. */
  both[0] = square;
  both[1] = divide;
  check(svm_run_many(both, 2, values, VALUES, results, outcomes, 2) == SVM_ERROR_NONE, "svm_run_many succeeds");
  check(same_row(results, outcomes, square_results, square_outcomes), "svm_run_many's first row is x*x + 2");
  check(same_row(results + VALUES, outcomes + VALUES, divide_results, divide_outcomes),
        "svm_run_many's second row is 3 / x");
  /* Index 7 is the second row's third value, 3 / 0. */
  check(strcmp(svm_outcome_string(outcomes[VALUES + 2]), "divide by zero") == 0,
        "svm_outcome_string names divide by zero");

  svm_free(square);
  svm_free(divide);
  if (failures == 0) printf("ok: C interface of libstackvm %s\n", svm_version());
  return failures == 0 ? 0 : 1;
}
