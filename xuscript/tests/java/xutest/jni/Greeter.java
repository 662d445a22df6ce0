package xutest.jni;

/* An object the tests construct and call. */
public class Greeter {
    private final String name;

    public Greeter(String name) { this.name = name; }

    public String greet() { return "Hello, " + name; }

    public Greeter friend(String other) { return new Greeter(other); }

    public String meet(Greeter other) { return name + " meets " + other.name; }

    @Override
    public String toString() { return "Greeter(" + name + ")"; }
}
