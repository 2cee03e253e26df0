/* libstackvm: compile a program of the stack machine once, then run it over
 * arrays of 32-bit values, with the filter's exact arithmetic and its
 * vector kernels, without text in between.
 *
 *     svm_error err;
 *     svm_program *p = svm_compile("DUP MUL NUM 2 ADD", 17, &err);
 *     if (p == NULL) { fprintf(stderr, "%s at byte %zu\n", err.message, err.offset); ... }
 *     int32_t values[3] = {1, 10, 70000}, results[3];
 *     uint8_t outcomes[3];
 *     svm_run(p, values, 3, results, outcomes);  // 3 102 0, outcomes 0 0 SVM_MAGNITUDE
 *     svm_free(p);
 *
 * The ABI is stable within a SOVERSION: handles are opaque, the one struct
 * (svm_error) only ever grows at its end, and every buffer belongs to the
 * caller. No function keeps a pointer it was given after it returns. A
 * compiled program is immutable: any number of threads may run it at once;
 * only svm_free must wait for them. */
#ifndef STACKVM_H
#define STACKVM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STACKVM_BUILDING) && defined(__GNUC__)
#define SVM_API __attribute__((visibility("default")))
#else
#define SVM_API
#endif

/* The outcome of one run, one byte per value. A failed run's result is 0.
 * A run ends at its first failure, whose kind this is, as --explain tells. */
enum {
  SVM_OK = 0,             /* one value left: the result */
  SVM_TOO_FEW = 1,        /* an instruction found fewer values than it needs */
  SVM_MAGNITUDE = 2,      /* ADD, SUB or MUL gave a result beyond 10^9 in magnitude */
  SVM_DIVIDE_BY_ZERO = 3, /* DIV or MOD by zero */
  SVM_BEYOND_32_BITS = 4, /* INV or DIV gave a result that does not fit 32 bits */
  SVM_LEAVES = 5          /* the program ended with other than one value */
};

/* What a call returns: 0, or the reason it did nothing. */
enum {
  SVM_ERROR_NONE = 0,
  SVM_ERROR_SYNTAX = 1,   /* the text is no well-formed program */
  SVM_ERROR_MEMORY = 2,   /* memory ran out */
  SVM_ERROR_ARGUMENT = 3  /* a null pointer where an array or a program is due */
};

/* What went wrong, filled in by the calls that take one. message is the
 * error's own text (for SVM_ERROR_SYNTAX in the words of the filter's
 * diagnostic: "expected an integer, found 'x'"), NUL-terminated; offset is
 * the byte of the text where the offending item starts, or the text's
 * length where it ended too soon. */
typedef struct svm_error {
  int code;
  size_t offset;
  char message[256];
} svm_error;

typedef struct svm_program svm_program;

/* The library's version, "MAJOR.MINOR.PATCH", the filter's too. */
SVM_API const char *svm_version(void);

/* A generic text for an SVM_ERROR_ code, and for an outcome the name
 * --explain's reasons are about ("ok", "too few", "magnitude", "divide by
 * zero", "beyond 32 bits", "leaves"). Never NULL; static. */
SVM_API const char *svm_error_string(int code);
SVM_API const char *svm_outcome_string(int outcome);

/* Compiles length bytes of text, a program's words separated by blanks
 * (space, tab, newline, carriage return, vertical tab, form feed), as the
 * filter reads a program: the words NUM (followed by an integer within 32
 * bits), POP, INV, DUP, SWP, ADD, SUB, MUL, DIV and MOD, case-sensitive.
 * The final END is optional; anything but blanks after it is an error. A
 * word that names no instruction does nothing and is kept as a warning.
 * The text need not be NUL-terminated and may hold NUL bytes.
 * Returns the program, or NULL and, if err is not NULL, the error. */
SVM_API svm_program *svm_compile(const char *text, size_t length, svm_error *err);

/* Frees a program; NULL is ignored. */
SVM_API void svm_free(svm_program *p);

/* The number of words in the program, END and NUM's operands excepted. */
SVM_API size_t svm_word_count(const svm_program *p);

/* The warnings of compiling: one for each word that names no instruction,
 * "word 2 'FOO' names no instruction and does nothing". svm_warning gives
 * warning i (NULL past the last) and, if offset is not NULL, the byte of
 * the text where that word starts. The text lives as long as p. */
SVM_API size_t svm_warning_count(const svm_program *p);
SVM_API const char *svm_warning(const svm_program *p, size_t i, size_t *offset);

/* Runs p once for each of the n values: results[i] and outcomes[i] for
 * values[i]. results and outcomes hold n each; values may be results.
 * Returns 0, or SVM_ERROR_ARGUMENT, having then written nothing, or
 * SVM_ERROR_MEMORY, the arrays then partly written. */
SVM_API int svm_run(const svm_program *p, const int32_t *values, size_t n, int32_t *results, uint8_t *outcomes);

/* Runs each of count programs over the same n values, on jobs threads (0
 * for one per CPU this process may run on; at most 1024): results and outcomes are
 * row-major [count][n], the row of programs[k] at k * n, and must not
 * overlap values. The arrays are the same for every jobs. The calling
 * thread serves as one of them; where the system starts fewer threads than
 * asked, or one runs out of memory, the others take its programs. Returns
 * 0, or SVM_ERROR_ARGUMENT or SVM_ERROR_MEMORY, the arrays then partly
 * written. */
SVM_API int svm_run_many(const svm_program *const *programs, size_t count, const int32_t *values, size_t n,
                         int32_t *results, uint8_t *outcomes, unsigned jobs);

/* Why the run of value fails, in the words of --explain after "value V: ",
 * such as "DIV (word 3) divides by zero", the words counted from 1 and a
 * NUM's operand not among them, as explain counts them. Writes at
 * most size bytes, NUL included, and returns the length of the whole
 * reason (as snprintf does, so a larger buffer can be given), or 0, with an
 * empty string where size allows, for a run that succeeds; 0 too where p
 * is NULL or memory runs out, as no reason can then be told. */
SVM_API size_t svm_explain(const svm_program *p, int32_t value, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
