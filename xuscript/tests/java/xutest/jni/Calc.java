package xutest.jni;

/* Static methods and fields that the Java dialect's tests call. */
public class Calc {
    public static final String GREETING = "hello";
    public static final int ANSWER = 42;
    public static int calls;

    public static int add(int a, int b) { return a + b; }

    public static int twice(int value) { return 2 * value; }

    public static int next(int value) { calls++; return value + 1; }

    public static String label(int value) { return "n" + value; }

    public static void bump(int by) { calls += by; }

    /* The primitives as Java received them. */
    public static String describe(long j, float f, int i, byte b) {
        return "J" + j + " F" + f + " I" + i + " B" + b;
    }

    public static String echo(String text) { return text; }

    public static boolean isTrue(boolean value) { return value; }

    public static void fail() { throw new IllegalStateException("boom"); }

    public static int failInt() { throw new IllegalStateException("boom"); }
}
