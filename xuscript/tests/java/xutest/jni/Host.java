package xutest.jni;

/* A Java caller of the engine: run is native, supplied by the test, and
 * runs a template in a Java context made with the native frame's JNI
 * environment. It answers the run's status in hexadecimal, "|", and the
 * output. */
public class Host {
    public static native String run(String template);

    public static String runFromJava(String template) { return run(template); }
}
